# The assistant: chat turns, writing actions and the chat panel.

# Chat turns and writing actions through the test host against the fake
# model on both wires; the calendar and contacts tools in a turn against the
# fake Google server under a private credential store.
zz_node_test(chat_testhost tests/e2e/chat.test.mjs FAKE_MODEL KEYRING TIMEOUT 180)

# The note preview, side panels and chat panel in Chromium against the test
# host (frontend/e2e), with the page policy enforced.
zz_node_test(panels_testhost frontend/e2e/panels.testhost.mjs BROWSER FAKE_MODEL TIMEOUT 240
  ENV "ZEDIZEDU_CSP_ENFORCE=1")
# The chat panel's proposed-edit card over a real propose_note_edit result
# in Chromium against the test host.
zz_node_test(chat_edits_testhost frontend/e2e/chat-edits.testhost.mjs BROWSER FAKE_MODEL TIMEOUT 120
  ENV "ZEDIZEDU_CSP_ENFORCE=1")
# Notes kept from AI by front matter after a byte-order mark, by health as a
# list and by "- #secret" tag items, over every assistant path on both wires
# against the recording fake model.
zz_node_test(assistant_privacy_testhost tests/e2e/assistant_privacy.test.mjs FAKE_MODEL TIMEOUT 120)
