# zm_check_symbols(target [REQUIRE symbol...] [UNEXPORTED name...]): fails the
# build of target when its linked program lacks one of the required symbols
# (demangled, as nm -C prints them) or exports one of the given names.
function(zm_check_symbols target)
  cmake_parse_arguments(S "" "" "REQUIRE;UNEXPORTED" ${ARGN})
  set(args)
  foreach(s IN LISTS S_REQUIRE)
    list(APPEND args --require "${s}")
  endforeach()
  foreach(s IN LISTS S_UNEXPORTED)
    list(APPEND args --unexported "${s}")
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check_symbols.py
            --nm ${ZM_TRIPLET}-nm --objdump ${ZM_TRIPLET}-objdump ${args} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
