# Durable reminders through the test host against the fake Google server,
# the token in a private credential store.
zz_node_test(reminders_testhost tests/e2e/reminders.test.mjs IN_KEYRING TIMEOUT 120)
