# The vault: notes, the workspace, settings, encryption and its key backup.

# The note workspace in Chromium against the test host (frontend/e2e), once
# with ZEDIZEDU_CSP_ENFORCE unset (the policy is enforced by default) and once
# set. They run here, not from npm: the test host embeds frontend/dist, which
# the build refreshes after UI changes.
zz_node_test(workspace_testhost_report frontend/e2e/workspace.testhost.mjs BROWSER TIMEOUT 180
  ENV "ZEDIZEDU_CSP_ENFORCE=")
zz_node_test(workspace_testhost_enforce frontend/e2e/workspace.testhost.mjs BROWSER TIMEOUT 180
  ENV "ZEDIZEDU_CSP_ENFORCE=1")

# The tags, zedizedus, templates and encryption views in Chromium against the
# test host (frontend/e2e).
zz_node_test(organizer_views_testhost frontend/e2e/organizer-views.testhost.mjs BROWSER TIMEOUT 180)

zz_node_test(settings_testhost tests/e2e/settings.test.mjs TIMEOUT 60)

zz_node_test(vault_scenario tests/e2e/vault_scenario.test.mjs TIMEOUT 120)

zz_node_test(key_backup_scenario tests/e2e/key_backup_scenario.test.mjs TIMEOUT 120)

# The note preview in the real window: diagram, formulas and highlighted code.
zz_window_test(window_preview tests/e2e/window_preview_test.sh TIMEOUT 120)

# What a new user meets first in Chromium against the test host: outside
# changes, pictures, front matter, the Noticed rail, Ctrl+F and right-to-left
# text (frontend/e2e), with the page policy enforced.
zz_node_test(firstuse_testhost frontend/e2e/firstuse.testhost.mjs BROWSER TIMEOUT 180
  ENV "ZEDIZEDU_CSP_ENFORCE=1")
