# Compiler settings shared by the project and by its Boost build, so both see
# the same Windows version and the same Boost configuration.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
# XP is the oldest system the installer loads on; Boost's own switch keeps it
# off bcrypt and the other Vista-only imports.
add_compile_definitions(
  _WIN32_WINNT=0x0501 WINVER=0x0501 NTDDI_VERSION=0x05010000
  BOOST_USE_WINAPI_VERSION=0x0501 BOOST_USE_WINDOWS_H
  WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
  BOOST_ALL_NO_LIB BOOST_THREAD_USE_LIB BOOST_THREAD_VERSION=4
  BOOST_ASIO_NO_DEPRECATED
)
add_link_options(-static)
# The shipped program is downloaded before anything else runs: optimise the
# 32-bit build for size, the 64-bit test build as before. Debug builds keep
# their own level.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Os>)
else()
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-O2>)
endif()
