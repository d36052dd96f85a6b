# The Meet transcript import through the test host against the fake Google
# server.
zz_node_test(meet_import_testhost tests/e2e/meet_import.test.mjs IN_KEYRING TIMEOUT 120)
