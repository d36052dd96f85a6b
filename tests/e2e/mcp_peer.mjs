// The npm reference MCP server (tests/peers) for the node tests, listening
// on every interface: run it only inside a network namespace of the test's
// own (tests/support/in-netns). The test host reaches it as a home hub with
// --mcp-lan PORT.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { spawnOwned } from './processes.mjs'

const peers = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'peers')
const everything = path.join(peers, 'node_modules', '@modelcontextprotocol', 'server-everything', 'dist', 'index.js')

/** Starts the server on `port`; resolves once it answers, to { port, close() } (close resolves to 0). */
export async function startEverythingServer(port) {
  const { child, exited } = spawnOwned(process.execPath, [everything, 'streamableHttp'], {
    cwd: peers,
    env: { ...process.env, PORT: String(port) },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  let log = ''
  child.stderr.on('data', (d) => (log = (log + d).slice(-4000)))
  let gone = false
  exited.then(() => (gone = true))
  for (let i = 0; i < 400 && !gone; i++) {
    try {
      await fetch(`http://127.0.0.1:${port}/`)
      return {
        port,
        close: async () => {
          child.kill('SIGTERM')
          await exited
          return 0
        },
      }
    } catch {
      await new Promise((r) => setTimeout(r, 50))
    }
  }
  child.kill('SIGKILL')
  throw new Error(`the MCP reference server did not start:\n${log}`)
}
