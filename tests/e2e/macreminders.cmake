# Apple Reminders through the test host with Reminders in memory, against
# the fake Google server, with a private credential store.
zz_node_test(macreminders_testhost tests/e2e/macreminders.test.mjs IN_KEYRING TIMEOUT 120)

# Automations & Sync → Apple Reminders lists in Chromium against the test host.
zz_node_test(macreminders_browser_testhost frontend/e2e/macreminders.testhost.mjs BROWSER TIMEOUT 180)
