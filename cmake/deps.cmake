# Boost, prebuilt by tools/setup.sh for this target, and GoogleTest from the
# source tree that Debian's googletest package installs.
set(ZM_BOOST_INCLUDE "" CACHE PATH "Merged Boost header tree")
set(ZM_BOOST_LIBDIR "" CACHE PATH "Compiled Boost libraries for this target")
if(NOT EXISTS "${ZM_BOOST_INCLUDE}/boost/version.hpp")
  message(FATAL_ERROR "ZM_BOOST_INCLUDE does not hold Boost; run tools/setup.sh")
endif()

add_library(zm_boost_headers INTERFACE)
target_include_directories(zm_boost_headers SYSTEM INTERFACE ${ZM_BOOST_INCLUDE})
foreach(lib system chrono thread filesystem regex)
  add_library(Boost::${lib} STATIC IMPORTED)
  set_target_properties(Boost::${lib} PROPERTIES
    IMPORTED_LOCATION ${ZM_BOOST_LIBDIR}/libboost_${lib}.a
    INTERFACE_LINK_LIBRARIES zm_boost_headers)
endforeach()
set_property(TARGET Boost::thread APPEND PROPERTY INTERFACE_LINK_LIBRARIES Boost::chrono Boost::system)
set_property(TARGET Boost::filesystem APPEND PROPERTY INTERFACE_LINK_LIBRARIES Boost::system)

# Boost.Interprocess's configuration for every library of ours that includes
# it, since each translation unit must see the same one: the shared-folder
# hook (defined by the named-queue layer in ipc/, and needed only by the
# headers that name objects), and a bounded wait for a queue's lock, so a
# sender that dies inside a send cannot hang the window thread.
add_library(zm_interprocess INTERFACE)
target_link_libraries(zm_interprocess INTERFACE zm_boost_headers)
target_compile_definitions(zm_interprocess INTERFACE
  BOOST_INTERPROCESS_SHARED_DIR_FUNC
  BOOST_INTERPROCESS_ENABLE_TIMEOUT_WHEN_LOCKING
  BOOST_INTERPROCESS_TIMEOUT_WHEN_LOCKING_DURATION_MS=2000)
# GCC 12 at -O2 takes the one-element name array in Boost.Interprocess's
# Windows unlink (it is indexed past that bound on purpose) as a loop bound
# and miscompiles the search for the last backslash, so removing a named
# queue fails. This keeps the loop as written.
target_compile_options(zm_interprocess INTERFACE -fno-aggressive-loop-optimizations)

if(ZM_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
if(ZM_BUILD_TESTS)
  # Our porting hook for GoogleTest (tests/support) comes before its own.
  foreach(t gtest gtest_main gmock gmock_main)
    target_include_directories(${t} BEFORE PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
  endforeach()
endif()
