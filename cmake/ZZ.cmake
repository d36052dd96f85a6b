# Every test requires the fixture "test_processes", whose cleanup, the test
# no_leftover_processes (tests/support), runs after all of them and fails
# when a process a test started is still running; every test's environment
# carries ZZ_TEST_BUILD=<build folder>, which marks what it starts. The
# functions below register their folder's tests so: the test executables'
# cases through their PROPERTIES, and, once the folder's list has been read,
# every test it added with add_test.
set(ZZ_TEST_MARK "ZZ_TEST_BUILD=set:${CMAKE_BINARY_DIR}")

function(zz_watch_test_processes)
  get_property(tests DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM tests no_leftover_processes)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED test_processes)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${ZZ_TEST_MARK})
  endif()
endfunction()

macro(zz_watch_folder_tests)
  get_property(_zz_watched DIRECTORY PROPERTY ZZ_WATCHED_TESTS)
  if(NOT _zz_watched)
    set_property(DIRECTORY PROPERTY ZZ_WATCHED_TESTS ON)
    cmake_language(DEFER CALL zz_watch_test_processes)
  endif()
endmacro()

# zz_library(NAME SOURCES ... DEPS ...): one static library per folder.
function(zz_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zz_watch_folder_tests()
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
  zz_watch_folder_tests()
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
  # A case that requires a fixture of its own keeps it (a property takes one
  # value here); that fixture's set-up and clean-up tests require
  # "test_processes", so the last check still comes after the case.
  set(watched ENVIRONMENT_MODIFICATION ${ZZ_TEST_MARK})
  if(NOT "FIXTURES_REQUIRED" IN_LIST ARG_PROPERTIES)
    list(APPEND watched FIXTURES_REQUIRED test_processes)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${labels} ${watched} ${ARG_PROPERTIES})
endfunction()

# zz_node_test(NAME FILE [BROWSER] [KEYRING | IN_KEYRING | NETNS] [FAKE_MODEL] [TIMEOUT s]
#              [ARGS ...] [ENV ...]): one end-to-end or browser test run by node, FILE
# relative to the source folder.
#   by default  node FILE <zedizedu-testhost> [<zedizedu-fake-model> with FAKE_MODEL]; ARGS
#               replaces those arguments
#   BROWSER     node FILE, with the programs in ZEDIZEDU_TESTHOST [and ZEDIZEDU_FAKE_MODEL]
#   KEYRING     the test starts its hosts under credential stores of their own: label "keyring"
#   IN_KEYRING  the whole test runs under tests/support/with-keyring (one private, unlocked
#               Secret Service it shares with its hosts): label "keyring"
#   NETNS       the whole test runs under tests/support/in-netns (only loopback): label "netns"
#   ENV         further variables of the test's environment, after the programs'
# Each family registers its tests in tests/e2e/<family>.cmake.
function(zz_node_test name file)
  cmake_parse_arguments(ARG "BROWSER;KEYRING;IN_KEYRING;NETNS;FAKE_MODEL" "TIMEOUT" "ARGS;ENV" ${ARGN})
  zz_watch_folder_tests()
  set(command ${ZZ_NODE} ${CMAKE_SOURCE_DIR}/${file})
  set(env)
  if(ARG_BROWSER)
    list(APPEND env "ZEDIZEDU_TESTHOST=$<TARGET_FILE:zedizedu-testhost>")
    if(ARG_FAKE_MODEL)
      list(APPEND env "ZEDIZEDU_FAKE_MODEL=$<TARGET_FILE:zedizedu-fake-model>")
    endif()
  elseif(ARG_ARGS)
    list(APPEND command ${ARG_ARGS})
  else()
    list(APPEND command $<TARGET_FILE:zedizedu-testhost>)
    if(ARG_FAKE_MODEL)
      list(APPEND command $<TARGET_FILE:zedizedu-fake-model>)
    endif()
  endif()
  list(APPEND env ${ARG_ENV})
  if(ARG_IN_KEYRING)
    list(PREPEND command ${CMAKE_SOURCE_DIR}/tests/support/with-keyring)
  elseif(ARG_NETNS)
    list(PREPEND command ${CMAKE_SOURCE_DIR}/tests/support/in-netns)
  endif()
  add_test(NAME ${name} COMMAND ${command})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_KEYRING OR ARG_IN_KEYRING)
    set_tests_properties(${name} PROPERTIES LABELS keyring)
  elseif(ARG_NETNS)
    set_tests_properties(${name} PROPERTIES LABELS netns)
  endif()
  if(env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()

# zz_window_test(NAME SCRIPT [KEYRING] [TIMEOUT s]): a test of the real window, SCRIPT
# (relative to the source folder) given the program. Tests that start Xvfb share the lock
# "xvfb": xvfb-run -a picks its display number racily, so no two start at once.
function(zz_window_test name script)
  cmake_parse_arguments(ARG "KEYRING" "TIMEOUT" "" ${ARGN})
  zz_watch_folder_tests()
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/${script} $<TARGET_FILE:ZarivaZedizedu>)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 90)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK xvfb)
  if(ARG_KEYRING)
    set_tests_properties(${name} PROPERTIES LABELS keyring)
  endif()
endfunction()
