# The test host, its bridge and its test peers, the real window and its
# dialogs, and the checks that span every family: the stand-ins and the UI's
# operation list.

zz_window_test(window_smoke tests/e2e/window_smoke.sh TIMEOUT 90)
# Page script cannot end the window with a deeply nested call, nor run an
# injected inline handler.
zz_window_test(window_guard tests/e2e/window_guard_test.sh TIMEOUT 90)
# The screenshot tool stays usable: a note opened in the dark theme, shot.
zz_window_test(window_shot tests/e2e/window_shot_test.sh TIMEOUT 90)

# The fake model server as a program, for the node and browser tests.
zz_node_test(fake_model tests/e2e/fake_model.test.mjs ARGS $<TARGET_FILE:zedizedu-fake-model> TIMEOUT 60)

zz_node_test(browser_testhost tests/e2e/browser.test.mjs TIMEOUT 120)

# The test host under the keyring wrapper, as tests that need the OS
# credential store start it.
zz_node_test(keyring_testhost tests/e2e/keyring_host.test.mjs KEYRING TIMEOUT 60)

# The test peers: --peer and the older Todoist flags reach the same fake;
# bad peers keep the host from starting.
zz_node_test(test_peers_testhost tests/e2e/test_peers.test.mjs KEYRING TIMEOUT 120)

# No operation is a stand-in, and GoogleAPI binds exactly its operations.
zz_node_test(bound_names_testhost tests/e2e/bound_names.test.mjs TIMEOUT 60)

# Every operation the UI calls is registered by the back end.
zz_node_test(operations_testhost frontend/e2e/operations.check.mjs TIMEOUT 60)
# Every back-end text the UI reacts to is still the back end's.
zz_node_test(errors_check frontend/e2e/errors.check.mjs ARGS --sources TIMEOUT 30)

# The GTK dialogs need a display: run under Xvfb in a private D-Bus session.
add_executable(zz_dialogs_gtk_test dialogs_gtk_test.cpp)
target_link_libraries(zz_dialogs_gtk_test PRIVATE zz_platform_gtk zz_app_aitools GTest::gtest GTest::gtest_main)
set_target_properties(zz_dialogs_gtk_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME dialogs_gtk
  COMMAND dbus-run-session -- xvfb-run -a $<TARGET_FILE:zz_dialogs_gtk_test>)
set_tests_properties(dialogs_gtk PROPERTIES TIMEOUT 60 RESOURCE_LOCK xvfb
  ENVIRONMENT "NO_AT_BRIDGE=1;ASAN_OPTIONS=detect_leaks=0")

# A node runner killed with SIGKILL mid-test leaves none of the peers it
# started running: the fakes, the host under the keyring wrapper, its
# session's daemons, LibreOffice.
zz_node_test(peer_lifetime tests/e2e/peer_lifetime.test.mjs FAKE_MODEL KEYRING TIMEOUT 180)
