#!/usr/bin/env bash
# Screenshots of the AI tools tab of Automations & Sync with one home
# server (the npm reference MCP server, reached through the "mcp_lan" test
# peer) and the tools it listed, and with that server open in its form,
# light and dark, at 1280×800 and 900×600.
# Runs inside a network namespace of its own: the server listens on every
# interface.
#   take.sh <ZarivaZedizedu> <out-dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../../.."
if [ "${1:-}" != "--inside" ]; then exec "$root/tests/support/in-netns" "$0" --inside "$@"; fi
shift
app="$1" out="$2"
mkdir -p "$out"
port=3001
PORT=$port node "$root/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js" streamableHttp \
  >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
export ZEDIZEDU_TEST_PEER_MCP_LAN="http://127.0.0.1:$port"
for theme in light dark; do
  for size in 1280x800 900x600; do
    for d in tab form; do
      "$root/tests/e2e/window_shot.sh" "$app" "$out/ai-tools-$d-$theme-$size.png" --driver "$here/$d.js" --theme "$theme" --size "$size"
    done
  done
done
