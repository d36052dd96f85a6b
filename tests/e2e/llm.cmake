# The AI settings and the providers of the model client.

# The AI settings through the test host under a private credential store,
# against the fake model server.
zz_node_test(ai_settings_testhost tests/e2e/ai_settings.test.mjs FAKE_MODEL KEYRING TIMEOUT 120)

# Settings → AI in Chromium against the test host under a private
# credential store, with the fake model server as the custom server.
zz_node_test(ai_settings_browser_testhost frontend/e2e/ai-settings.testhost.mjs BROWSER FAKE_MODEL KEYRING
  TIMEOUT 180)

# The provider operations through the test host under a private credential
# store, against the fake model server.
zz_node_test(ai_providers_testhost tests/e2e/ai_providers.test.mjs FAKE_MODEL KEYRING TIMEOUT 120)
