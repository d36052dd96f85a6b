# The assistant's vault and tag tools in whole turns through the test host
# against the fake model.
zz_node_test(vaulttools_testhost tests/e2e/vaulttools.test.mjs FAKE_MODEL TIMEOUT 120)
