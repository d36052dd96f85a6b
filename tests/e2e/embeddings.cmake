# The embedding index, semantic search, related notes and Ask Vault.

# The embedding index, semantic search and related notes through the test
# host against the fake model server.
zz_node_test(embeddings_testhost tests/e2e/embeddings.test.mjs FAKE_MODEL TIMEOUT 120)

# Ask Vault, meeting insights and the Meet import through the test host
# against the fake model server.
zz_node_test(ask_vault_testhost tests/e2e/ask_vault.test.mjs FAKE_MODEL TIMEOUT 120)

# Semantic search and related notes in Chromium against the test host, with
# the fake model server as the custom server.
zz_node_test(embeddings_browser_testhost frontend/e2e/embeddings.testhost.mjs BROWSER FAKE_MODEL TIMEOUT 180)
