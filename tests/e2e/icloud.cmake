# The iCloud CalDAV account and the CloudKit sign-in.

# Through the test host against radicale, with a private credential store.
zz_node_test(icloud_testhost tests/e2e/icloud.test.mjs KEYRING TIMEOUT 120)

# The CloudKit sign-in through the test host against the fake CloudKit.
zz_node_test(cloudkit_testhost tests/e2e/cloudkit.test.mjs IN_KEYRING TIMEOUT 120)

# Settings → iCloud in Chromium against the test host and radicale.
zz_node_test(icloud_browser_testhost frontend/e2e/icloud.testhost.mjs BROWSER KEYRING TIMEOUT 180)

# Settings → iCloud → "1. Docs & Drive" and the docs provider against the
# test host and the fake CloudKit.
zz_node_test(cloudkit_browser_testhost frontend/e2e/cloudkit.testhost.mjs BROWSER KEYRING TIMEOUT 180)

# Settings → iCloud connected to radicale in the real window.
zz_window_test(window_icloud tests/e2e/window_icloud_test.sh KEYRING TIMEOUT 240)

# The iCloud documents workspace and the zedizedus view over iCloud Drive
# against the test host and the fake CloudKit.
zz_node_test(icloud_docs_browser_testhost frontend/e2e/icloud-docs.testhost.mjs BROWSER KEYRING TIMEOUT 240)

# The iCloud documents workspace and the iCloud Drive folders in the real
# window, signed in to the fake CloudKit.
zz_window_test(window_icloud_docs tests/e2e/window_icloud_docs_test.sh KEYRING TIMEOUT 300)

# Calendar, Tasks and the iCloud reminder-list panel with the docs provider
# iCloud, in Chromium against the test host and radicale.
zz_node_test(icloud_caldav_browser_testhost frontend/e2e/icloud-caldav.testhost.mjs BROWSER KEYRING TIMEOUT 240)

# Calendar and Tasks with the docs provider iCloud on radicale in the real
# window.
zz_window_test(window_icloud_caldav tests/e2e/window_icloud_caldav_test.sh KEYRING TIMEOUT 300)
