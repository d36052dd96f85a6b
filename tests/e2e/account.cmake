# The maker's account and hosted AI.

# The maker's account and hosted AI through the test host against the fake
# gateway, in a private credential store the test also looks into.
zz_node_test(account_testhost tests/e2e/account.test.mjs FAKE_MODEL IN_KEYRING TIMEOUT 120)

# The Account view and Settings → AI's hosted AI in Chromium against the
# test host under a private credential store, with the fake gateway.
zz_node_test(account_browser_testhost frontend/e2e/account.testhost.mjs BROWSER FAKE_MODEL KEYRING TIMEOUT 180)
