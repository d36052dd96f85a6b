# The sync hub's connectors: the Apple Health archive import and Google
# Health.

# The Apple Health archive import through the test host, over the fixtures
# the applehealth library's script writes at test time.
zz_node_test(apple_health_testhost tests/e2e/apple_health.test.mjs TIMEOUT 60)

# The Google Health import's sign-in, sync and disconnect, the token in a
# private credential store.
zz_node_test(google_health_testhost tests/e2e/google_health.test.mjs IN_KEYRING TIMEOUT 120)

# The test host's "synchub" peer (the connectors' fake, port and CA) and
# its refusal of a peer without the fake's CA.
zz_node_test(synchub_peer_testhost tests/e2e/synchub_peer.test.mjs TIMEOUT 60)

# The connectors' fake itself, as node tests drive it.
zz_node_test(fake_synchub_cli tests/fake_synchub/fake_synchub.test.mjs ARGS $<TARGET_FILE:zedizedu-fake-synchub> TIMEOUT 60)

# The work-item connectors (Jira Cloud, monday.com) through the test host,
# against the connectors' fake and the fake Google server.
zz_node_test(synchub_workitems_testhost tests/e2e/synchub_workitems.test.mjs KEYRING TIMEOUT 120)

# The work connectors' panel in a browser against the test host and the fakes.
zz_node_test(synchub_work_browser_testhost frontend/e2e/synchub-work.testhost.mjs BROWSER KEYRING TIMEOUT 180)

# Sync recipes through the test host.
zz_node_test(synchub_recipes_testhost tests/e2e/synchub_recipes.test.mjs TIMEOUT 60)

# The Recipes tab in a browser against the test host.
zz_node_test(synchub_recipes_browser_testhost frontend/e2e/synchub-recipes.testhost.mjs BROWSER TIMEOUT 180)

# The work apps (GitHub, Slack, …) through the test host, against the
# connectors' fake.
zz_node_test(synchub_workapps_testhost tests/e2e/synchub_workapps.test.mjs KEYRING TIMEOUT 120)

# The work apps' section of the panel in a browser against the test host and
# the fakes.
zz_node_test(synchub_workapps_browser_testhost frontend/e2e/synchub-workapps.testhost.mjs BROWSER KEYRING TIMEOUT 180)

# The MCP servers through the test host, against the npm reference server
# reached as a home hub (--mcp-lan), in a network namespace of their own.
zz_node_test(synchub_mcp_testhost tests/e2e/synchub_mcp.test.mjs NETNS TIMEOUT 90)

# The AI tools tab in a browser against the test host and the same server.
zz_node_test(synchub_mcp_browser_testhost frontend/e2e/synchub-mcp.testhost.mjs BROWSER NETNS TIMEOUT 180)

# The smart home through the test host: the three appliance clouds, the
# restock pass into the two notes, and the Home Assistant browser sign-in
# with the test as the browser, against the connectors' fake.
zz_node_test(synchub_smarthome_testhost tests/e2e/synchub_smarthome.test.mjs KEYRING TIMEOUT 120)

# The Smart home panel in a browser against the test host and the fake.
zz_node_test(synchub_smarthome_browser_testhost frontend/e2e/synchub-smarthome.testhost.mjs BROWSER KEYRING TIMEOUT 180)

# The guided setup through the test host: the preflight, the recommended
# bundle against the connectors' fake, its pair and first sync on disk.
zz_node_test(synchub_setup_testhost tests/e2e/synchub_setup.test.mjs KEYRING TIMEOUT 120)

# The guided setup in a browser against the test host and the fakes.
zz_node_test(synchub_setup_browser_testhost frontend/e2e/synchub-setup.testhost.mjs BROWSER KEYRING TIMEOUT 180)
