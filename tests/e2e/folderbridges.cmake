# The folder bridges: drive pairs through the test host, their sync against
# a real rclone WebDAV server as the drive's cloud, a test host killed in
# the middle of a run, and the cloud-folder panel in a browser.

zz_node_test(folderbridges_testhost tests/e2e/folderbridges.test.mjs TIMEOUT 120)

# The cloud-folder pairing panel in a browser against the test host.
zz_node_test(folderbridges_browser_testhost frontend/e2e/folderbridges.testhost.mjs BROWSER TIMEOUT 240)

# A two-way pair whose drive folder a real rclone client keeps in step with
# an rclone WebDAV server on loopback, while writers change both sides.
zz_node_test(folderbridges_rclone_testhost tests/e2e/folderbridges_rclone.test.mjs TIMEOUT 300)

# The test host killed (SIGKILL) in the middle of a run copying 500 MiB.
zz_node_test(folderbridges_kill_testhost tests/e2e/folderbridges_kill.test.mjs TIMEOUT 300)

# The tagged-note PDF export through the test host, read back with pdftotext.
zz_node_test(pdf_export_testhost tests/e2e/pdf_export.test.mjs TIMEOUT 120)

# The tagged-note PDF export in a browser against the test host.
zz_node_test(pdf_export_browser_testhost frontend/e2e/pdf-export.testhost.mjs BROWSER TIMEOUT 180)

# Watched inbox folders through the test host.
zz_node_test(inbox_folders_testhost tests/e2e/inbox_folders.test.mjs TIMEOUT 120)

# The watched inbox folders in a browser against the test host.
zz_node_test(inbox_folders_browser_testhost frontend/e2e/inbox-folders.testhost.mjs BROWSER TIMEOUT 180)

# The note imports and Keep from Drive through the test host, against the
# fake Google server, with a private credential store.
zz_node_test(note_imports_testhost tests/e2e/note_imports.test.mjs IN_KEYRING TIMEOUT 180)

# The Note imports panel in a browser against the test host.
zz_node_test(note_imports_browser_testhost frontend/e2e/note-imports.testhost.mjs BROWSER IN_KEYRING TIMEOUT 180)
