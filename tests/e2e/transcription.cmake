# Transcription and the local speech-to-text server.

# Settings → Transcription in Chromium against the test host under a
# private credential store.
zz_node_test(transcription_browser_testhost frontend/e2e/transcription.testhost.mjs BROWSER KEYRING TIMEOUT 180)

# Transcription, meeting recordings and the managed local server through the
# test host, against the fake model server as a speech server on loopback.
zz_node_test(transcription_testhost tests/e2e/transcription.test.mjs FAKE_MODEL TIMEOUT 120)
