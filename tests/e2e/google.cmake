# The Google account and its clients: sign-in, Drive, Docs, Word files,
# sharing, and Google in the real window.

# The Google sign-in through the test host against the fake Google server,
# with the token in a private credential store.
zz_node_test(google_connection_testhost tests/e2e/google_connection.test.mjs IN_KEYRING TIMEOUT 120)

# Word files in Drive through the test host against the fake Google server,
# checked with python-docx.
zz_node_test(word_files_testhost tests/e2e/word_files.test.mjs IN_KEYRING TIMEOUT 120)
zz_node_test(word_testhost frontend/e2e/word.testhost.mjs BROWSER IN_KEYRING TIMEOUT 180)

# Google Drive in the document workspace and the zedizedus view, in Chromium
# against the test host and the fake Google server.
zz_node_test(drive_testhost frontend/e2e/drive.testhost.mjs BROWSER IN_KEYRING TIMEOUT 180)

# The Google account in Chromium against the test host and the fake Google
# server (frontend/e2e), the token in a private credential store.
zz_node_test(google_testhost frontend/e2e/google.testhost.mjs BROWSER IN_KEYRING TIMEOUT 180)

# Drive sharing consent and export through the test host against the fake
# Google server, the token in a private credential store.
zz_node_test(sharing_testhost tests/e2e/sharing.test.mjs IN_KEYRING TIMEOUT 120)

# The Docs operations through the test host against the fake Google server.
zz_node_test(google_docs_testhost tests/e2e/google_docs.test.mjs IN_KEYRING TIMEOUT 120)

# Google Docs in the rich-text editor in Chromium against the test host and
# the fake Google server (frontend/e2e), the token in a private credential
# store.
zz_node_test(google_docs_browser_testhost frontend/e2e/google-docs.testhost.mjs BROWSER IN_KEYRING TIMEOUT 180)

# Google in the real window signed in to the fake Google server.
zz_window_test(window_google tests/e2e/window_google_test.sh KEYRING TIMEOUT 180)
zz_window_test(window_google_docs tests/e2e/window_google_docs_test.sh KEYRING TIMEOUT 120)

# The Google Docs rich-text editor in the real window under the enforced
# policy, signed in to the fake Google server: the Doc is listed from its
# Drive, styled content shows, a typed edit is saved.
zz_window_test(window_docs_editor tests/e2e/window_docs_editor_test.sh KEYRING TIMEOUT 120)

# A Word file of the Drive in the real window under the enforced policy: it
# opens in the rich-text editor and a typed edit is saved as block edits.
zz_window_test(window_word_editor tests/e2e/window_word_editor_test.sh KEYRING TIMEOUT 120)
