# Cross-suite documents through the test host against the fake Google
# server and the fake model.
zz_node_test(interchange_testhost tests/e2e/interchange.test.mjs FAKE_MODEL IN_KEYRING TIMEOUT 300)
