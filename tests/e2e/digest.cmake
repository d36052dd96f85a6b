# The daily digest.

# The daily digest through the test host against the fake Google server and
# the fake model server, the token in a private credential store.
zz_node_test(digest_testhost tests/e2e/digest.test.mjs FAKE_MODEL IN_KEYRING TIMEOUT 120)

# The Digest view in Chromium against the test host, the fake Google server
# and the fake model server (frontend/e2e), the token in a private
# credential store.
zz_node_test(digest_browser_testhost frontend/e2e/digest.testhost.mjs BROWSER FAKE_MODEL IN_KEYRING TIMEOUT 180)
