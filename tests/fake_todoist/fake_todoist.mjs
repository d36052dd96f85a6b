// Starts the Todoist fake (zedizedu-fake-todoist) for node tests; hand it to
// a test host as its peer "todoist": startTestHost({ peers: { todoist } }).
import assert from 'node:assert/strict'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { once, spawnOwned } from '../e2e/processes.mjs'

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
// Beside the test host in use when the fake starts (ZEDIZEDU_TESTHOST may be
// set after this module loads), else in the dev build.
const defaultBin = () =>
  path.join(path.dirname(process.env.ZEDIZEDU_TESTHOST ?? path.join(root, 'build', 'dev', 'bin', 'zedizedu-testhost')), 'zedizedu-fake-todoist')

/**
 * Starts zedizedu-fake-todoist, a Todoist-shaped HTTPS service on loopback
 * whose bearer token is `token`. It is stopped with `close()`.
 *   const t = await startFakeTodoist({ token: 'good-token' })
 *   await t.addProject('Inbox', true), await t.addTask(projectId, { content }),
 *   await t.tasks(), await t.projects(), await t.close(id), await t.latency(route, ms),
 *   await t.updateTask(id, fields), await t.fault({ route, status, skip, times }),
 *   await t.connections() (connections the API's requests came over)
 */
export async function startFakeTodoist({ bin = defaultBin(), token = 'test-token' } = {}) {
  const { child, exited } = spawnOwned(bin, ['--token', token], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }, stdio: ['ignore', 'pipe', 'inherit'] })
  const line = await new Promise((resolve, reject) => {
    child.once('error', reject)
    child.once('exit', () => reject(new Error('the Todoist fake exited before serving')))
    createInterface({ input: child.stdout }).once('line', resolve)
  })
  const { port, caFile, control } = JSON.parse(line)
  const call = async (method, route, body) => {
    const res = await once(`http://127.0.0.1:${control}/${route}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    assert.equal(res.status, 200, `todoist fake ${route}: ${res.text}`)
    return JSON.parse(res.text)
  }
  return {
    port,
    caFile,
    /** The fake as a test peer of the host, with caFile. */
    url: `https://127.0.0.1:${port}`,
    token,
    addProject: async (name, inbox = false) => (await call('POST', 'projects', { name, inbox })).id,
    addTask: async (projectId, fields) => (await call('POST', 'tasks', { projectId, ...fields })).id,
    tasks: () => call('GET', 'tasks'),
    projects: () => call('GET', 'projects'),
    closeTask: (id) => call('POST', `close/${id}`),
    updateTask: (id, fields) => call('POST', `update/${id}`, fields),
    fault: (f) => call('POST', 'fault', f),
    latency: (route, ms) => call('POST', 'latency', { route, ms }),
    count: async (route) => (await call('GET', `count/${encodeURIComponent(route)}`)).count,
    connections: async () => (await call('GET', 'connections')).count,
    async close() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
      return exited
    },
  }
}
