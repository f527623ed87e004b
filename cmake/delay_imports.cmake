# zm_delay_imports(target lib...): target loads these system DLLs (named by
# their import libraries: crypt32, shell32, ...) at the first call of one of
# their functions instead of at its start. Delay-import libraries of the same
# names, made from the toolchain's own by tools/delay_lib.py, come first on
# the target's library path, so every -l of that name picks them.
function(zm_delay_imports target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_delay)
  set(libs)
  foreach(name ${ARGN})
    set(out ${dir}/lib${name}.a)
    add_custom_command(OUTPUT ${out}
      COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/delay_lib.py --triplet ${ZM_TRIPLET}
              --dll ${name}.dll --from ${CMAKE_FIND_ROOT_PATH}/lib/lib${name}.a --out ${out}
      DEPENDS ${CMAKE_SOURCE_DIR}/tools/delay_lib.py
      COMMENT "Making the delay-import library of ${name}.dll"
      VERBATIM)
    list(APPEND libs ${out})
  endforeach()
  add_custom_target(${target}_delay_libs DEPENDS ${libs})
  add_dependencies(${target} ${target}_delay_libs)
  target_link_directories(${target} BEFORE PRIVATE ${dir})
  # Relinks when one of them changes.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${libs})
endfunction()
