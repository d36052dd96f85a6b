// Starts the fake of the sync hub connectors' services
// (zedizedu-fake-synchub) for node and browser tests; hand it to a test
// host as its peer "synchub": startTestHost({ synchub: fake }), or let the
// host start one: startTestHost({ synchub: true }) or { synchub: seed }.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { startFrameFake } from '../support/fake_frame.mjs'

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
// Beside the test host in use when the fake starts, else in the dev build.
const defaultBin = () =>
  path.join(path.dirname(process.env.ZEDIZEDU_TESTHOST ?? path.join(root, 'build', 'dev', 'bin', 'zedizedu-testhost')), 'zedizedu-fake-synchub')

/**
 * Starts zedizedu-fake-synchub on free loopback ports, seeded with `seed`
 * (the state per service). Its control routes are reached over its plain
 * HTTP port; `close()` stops it by its process id and resolves to its exit
 * code.
 *   const s = await startFakeSyncHub({ seed: { monday: {...} } })
 *   s.url, s.caFile, s.port, s.httpPort, await s.seed(state), await s.script(rules),
 *   await s.requests(), await s.reset(), await s.state()
 */
export async function startFakeSyncHub({ bin = defaultBin(), seed } = {}) {
  const { info, child, routes } = await startFrameFake(bin, [], 'sync hub fake', ({ httpPort }) => `http://127.0.0.1:${httpPort}`)
  const { port, httpPort, token, ca } = info
  // `url` is the fake as the host's test peer: every connector host goes there.
  const fake = { port, httpPort, token, caFile: ca, url: `https://127.0.0.1:${port}`, pid: child.pid, ...routes }
  if (seed) await fake.seed(seed)
  return fake
}
