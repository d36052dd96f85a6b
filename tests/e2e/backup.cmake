# The backup remotes with Debian's rclone: the operations through the test
# host and the title bar's panel in Chromium (frontend/e2e).
zz_node_test(backup_browser_testhost frontend/e2e/backup.testhost.mjs BROWSER TIMEOUT 120)
