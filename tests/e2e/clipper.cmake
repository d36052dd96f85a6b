# The clip converter beside Turndown with its gfm plugin, both read back by
# markdown-it (frontend/node_modules), over the clip corpus.
zz_node_test(clipper_markdown_turndown internal/clipper/markdown_peer.test.mjs
  ARGS $<TARGET_FILE:zz_clipper_sanitize> ${CMAKE_SOURCE_DIR}/internal/clipper/testdata TIMEOUT 120)
# The API server from Debian's Chromium: an MV3 test extension pairs, clips
# and unpairs; a web page on another loopback port reads nothing.
zz_node_test(clipper_extension tests/e2e/clipper_extension.test.mjs
  ARGS $<TARGET_FILE:zz_clipper_serve> TIMEOUT 180)
# The API as a Firefox extension speaks it, over a temporary vault: from
# pairing through a clip with attachments to unpairing.
zz_node_test(clipper_api tests/e2e/clipper_api.test.mjs ARGS $<TARGET_FILE:zz_clipper_serve> TIMEOUT 120)
# The clipper inside the application through the test host: the switch,
# a pairing code from the settings, and the test extension in Chromium
# clipping a corpus page into the vault; then revoking and switching off.
zz_node_test(clipper_app tests/e2e/clipper_app.test.mjs TIMEOUT 180)
# Settings → Integrations → "Web clipper pairing" in Chromium against the
# real back end.
zz_node_test(clipper_browser_testhost frontend/e2e/clipper.testhost.mjs BROWSER TIMEOUT 120)
