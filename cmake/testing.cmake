include(GoogleTest)

# Warnings for the project's own code (not for Boost or GoogleTest).
function(zm_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

if(ZM_RUN_TESTS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wine-run.sh)
endif()

# zm_add_test(name [SERIAL] [TIMEOUT seconds] SOURCES ... [LIBS ...])
# One GoogleTest program; under ZM_RUN_TESTS each case becomes a CTest test,
# listed when CTest runs (never at build time, which would start Wine).
# SERIAL: its cases run alone, for programs that use what is named for the
# whole Wine session (named mutexes, window titles). TIMEOUT: each case's
# limit, 120 seconds unless given.
function(zm_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  zm_warnings(${name})
  if(ZM_RUN_TESTS)
    set(serial FALSE)
    if(T_SERIAL)
      set(serial TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${serial})
  endif()
endfunction()

# zm_sign_test_setup(test): the test setup program signed by a test
# authority made at build time (tools/sign-test-setup.sh), with the impostors
# the signature check refuses, in a folder "signed" beside the test's program.
# Keys are made once per build tree and never leave it.
function(zm_sign_test_setup test)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/signed)
  add_custom_command(
    OUTPUT ${out}/signed.exe ${out}/ca.der ${out}/publisher.txt
    COMMAND ${CMAKE_COMMAND} -E env ZM_STRIP=${CMAKE_STRIP}
            ${CMAKE_SOURCE_DIR}/tools/sign-test-setup.sh $<TARGET_FILE:zm_test_setup> ${out}
    DEPENDS zm_test_setup ${CMAKE_SOURCE_DIR}/tools/sign-test-setup.sh
    COMMENT "Signing the test setup program for ${test}"
    VERBATIM)
  add_custom_target(${test}_signed DEPENDS ${out}/signed.exe)
  add_dependencies(${test} ${test}_signed)
endfunction()
