# zm_check_xp_imports(target): on the shipped 32-bit build, fails the target's
# build when it imports a function that is not on the list of what Windows
# XP's system DLLs export.
function(zm_check_xp_imports target)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check_imports.py
              --objdump ${ZM_TRIPLET}-objdump
              --allowed ${CMAKE_SOURCE_DIR}/tools/xp_imports.txt $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()
