# Task sync against the Todoist fake and the fake Google server.

# Task sync through the test host against the Todoist fake, with an OS
# credential store of its own for the tokens.
zz_node_test(tasksync_testhost tests/e2e/tasksync.test.mjs KEYRING TIMEOUT 120)

# The task-sync connections dialog in Chromium against the test host and the
# Todoist fake (frontend/e2e).
zz_node_test(tasksync_browser_testhost frontend/e2e/tasksync.testhost.mjs BROWSER KEYRING TIMEOUT 180)

# A task-sync pass killed in the middle and mended by the next one; the two
# test hosts share the credential store of this run.
zz_node_test(tasksync_kill_testhost tests/e2e/tasksync_kill.test.mjs IN_KEYRING TIMEOUT 180)

# Task-sync secrets in the credential store across rejected, failed and
# abandoned previews and a restart on the same HOME.
zz_node_test(tasksync_keyring_testhost tests/e2e/tasksync_keyring.test.mjs IN_KEYRING TIMEOUT 120)
