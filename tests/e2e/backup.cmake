# The backup remotes with Debian's rclone: the operations through the test
# host and the title bar's panel in Chromium (frontend/e2e).
zz_node_test(backup_browser_testhost frontend/e2e/backup.testhost.mjs BROWSER TIMEOUT 120)
# A backup pass whose test host is killed mid-transfer, on both remotes.
zz_node_test(backup_kill_testhost tests/e2e/backup_kill.test.mjs TIMEOUT 420)
set_tests_properties(backup_kill_testhost PROPERTIES RESOURCE_LOCK backup_large_files)
