// Starts a fake built on tests/support/fake_frame.h for node tests: runs the
// program, reads the JSON line it prints first, and gives the token-guarded
// control routes under /__fake/ at `controlBase`.
import assert from 'node:assert/strict'
import { createInterface } from 'node:readline'
import { once, spawnOwned } from '../e2e/processes.mjs'

/**
 * Resolves to { info, child, exited, control(method, route, body), routes }
 * once the program `bin` serves; `controlBase(info)` names where its control
 * routes are, `name` the fake in messages. `routes` holds seed(state),
 * script(rules), state(), requests(), reset() and close() (SIGTERM to the
 * fake's process id, resolving to its exit code).
 */
export async function startFrameFake(bin, args, name, controlBase) {
  const { child, exited } = spawnOwned(bin, args, { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }, stdio: ['ignore', 'pipe', 'inherit'] })
  const line = await new Promise((resolve, reject) => {
    child.once('error', reject)
    child.once('exit', () => reject(new Error(`the ${name} exited before serving`)))
    createInterface({ input: child.stdout }).once('line', resolve)
  })
  const info = JSON.parse(line)
  const base = controlBase(info)
  const control = async (method, route, body) => {
    const res = await once(`${base}/__fake/${route}`, {
      method,
      headers: { 'X-Fake-Token': info.token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    assert.equal(res.status, 200, `${name} ${route}: ${res.text}`)
    return JSON.parse(res.text)
  }
  const routes = {
    seed: (state) => control('POST', 'seed', state),
    script: (rules) => control('POST', 'script', rules),
    state: () => control('GET', 'state'),
    requests: () => control('GET', 'requests'),
    reset: () => control('POST', 'reset'),
    async close() {
      if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGTERM')
      return exited
    },
  }
  return { info, child, exited, control, routes }
}
