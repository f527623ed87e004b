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
  # Their tables stay whole whatever the link drops (cmake/delay_tables.ld;
  # the two-pass link of zm_link_twice keeps them inside .data instead).
  set(script ${CMAKE_SOURCE_DIR}/cmake/delay_tables.ld)
  target_link_options(${target} PRIVATE $<$<NOT:$<BOOL:$<TARGET_PROPERTY:ZM_LINK_TWICE>>>:-Wl,-T,${script}>)
  # Relinks when one of them changes.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${libs} ${script})
endfunction()

# What the installer's programs delay-load: every system DLL they use that is
# not one the system always takes from its own folder (tools/check_imports.py
# refuses any other static import). The signature check, the browser, the
# shell's folder and open calls, the tracking kit's web requests (WinINet,
# which brings mpr and shell32 with it), the millisecond clock (WinMM, which
# brings msacm32) and the sockets. Their DLLs cost the first window nothing,
# and the delay-load hook (util/dll_search.cpp) loads each from the system
# folder by its full path.
function(zm_installer_delay_imports target)
  zm_delay_imports(${target} crypt32 wintrust oleaut32 shell32 wininet winmm ws2_32)
endfunction()

# zm_check_dll_sources(target manifest): fails the build of target when it
# imports a DLL by name that the system may look for beside the program (see
# tools/check_imports.py), or delay-loads without the hook. Both builds.
function(zm_check_dll_sources target manifest)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check_imports.py --objdump ${ZM_TRIPLET}-objdump
            --system-only --manifest ${manifest} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
