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
