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
