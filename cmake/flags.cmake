# Compiler settings shared by the project and by its Boost build, so both see
# the same Windows version and the same Boost configuration.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
# XP is the oldest system the installer loads on; Boost's own switch keeps it
# off bcrypt and the other Vista-only imports.
# Boost throws its exceptions as they are: nothing here clones them through
# Boost's own exception_ptr or reads their attached details, and the wrapper
# class of every exception type Boost may throw, with the function names and
# source paths it records, cost the shipped program about 20 KB.
add_compile_definitions(
  _WIN32_WINNT=0x0501 WINVER=0x0501 NTDDI_VERSION=0x05010000
  BOOST_USE_WINAPI_VERSION=0x0501 BOOST_USE_WINDOWS_H
  WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
  BOOST_ALL_NO_LIB BOOST_THREAD_USE_LIB BOOST_THREAD_VERSION=4
  BOOST_ASIO_NO_DEPRECATED BOOST_EXCEPTION_DISABLE BOOST_DISABLE_CURRENT_FUNCTION
)
add_link_options(-static)
# The shipped program is downloaded before anything else runs: optimise the
# 32-bit build for size, the 64-bit test build as before. Debug builds keep
# their own level.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Os>)
  # Each object carries its intermediate code beside the machine code: the
  # shipped program is optimised whole at its link (zm_link_whole), every
  # other program links the machine code as it is. No speculative
  # devirtualisation: it keeps every virtual function of every class a
  # virtual call might reach, used or not.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-flto> $<$<NOT:$<CONFIG:Debug>>:-ffat-lto-objects>
                      $<$<NOT:$<CONFIG:Debug>>:-fno-devirtualize>)
  # Debug objects carry no intermediate code: there every program links the
  # machine code, the whole-linked ones too (Boost's objects still carry
  # both, and mixing the two kinds at one link defines their shared inline
  # functions twice).
  add_link_options($<$<NOT:$<AND:$<BOOL:$<TARGET_PROPERTY:ZM_LINK_WHOLE>>,$<NOT:$<CONFIG:Debug>>>>:-fno-lto>)
else()
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-O2>)
endif()

# Links a program of the shipped build as one whole: what nothing calls is
# dropped with its unwind entries, which the linker alone cannot do on this
# target (each object's .eh_frame keeps all of its functions). One partition:
# GCC 12 fails on -Os with several. The linker then drops the data and the
# runtime's code that nothing refers to (--gc-sections: about 7.5 KB); the
# delay-import tables are kept whole (cmake/delay_tables.ld), and
# tools/check_imports.py checks that names and slots still match.
function(zm_link_whole target)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    set_property(TARGET ${target} PROPERTY ZM_LINK_WHOLE ON)
    target_link_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-flto=auto> $<$<NOT:$<CONFIG:Debug>>:-flto-partition=one>
      $<$<NOT:$<CONFIG:Debug>>:-Os> $<$<NOT:$<CONFIG:Debug>>:-Wl,--gc-sections>)
  endif()
endfunction()
