# Doc encryption, the app-window launcher and the migration of notes from
# the Docs workspace in Chromium against the test host and the fake Google
# server, the token in a private credential store.
zz_node_test(gdoc_encryption_browser_testhost frontend/e2e/gdoc-encryption.testhost.mjs BROWSER IN_KEYRING
  TIMEOUT 180)
