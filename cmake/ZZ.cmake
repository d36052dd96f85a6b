# zz_library(NAME SOURCES ... DEPS ...): one static library per folder.
function(zz_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# zz_test(NAME SOURCES ... DEPS ...): one GoogleTest executable per library.
# KEYRING: every test runs under tests/support/with-keyring (a private,
# unlocked Secret Service) and carries the label "keyring".
# NETNS: every test runs under tests/support/in-netns (a network namespace
# with only loopback) and carries the label "netns".
function(zz_test name)
  if(NOT ZZ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "KEYRING;NETNS" "TIMEOUT" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock zz_test_main zz_base_testing)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Every case carries one label (a list would be split into property
  # names): "unit" for the ThreadSanitizer run (make test-tsan), or the peer
  # it needs, "keyring" or "netns", which that run leaves out.
  set(labels unit)
  if(ARG_KEYRING)
    # gtest_discover_tests runs the executable, for listing and for each
    # test, through the target's emulator.
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/with-keyring)
    set(labels keyring)
  elseif(ARG_NETNS)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/in-netns)
    set(labels netns)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${labels} ${ARG_PROPERTIES})
endfunction()
