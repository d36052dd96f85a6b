// Starting the test host over a temporary HOME and talking to it, shared by
// the node tests that drive App's bound operations.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'

// Starts `hostBin --home <new temporary folder>` and waits until it serves.
export async function startHost(hostBin, prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix))
  const proc = spawn(hostBin, ['--home', home], {
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const exitCode = new Promise((resolve) => proc.on('exit', (code) => resolve(code)))
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: proc.stdout }).once('line', resolve)
    proc.once('exit', () => reject(new Error('test host exited before serving')))
  })
  const { port, token } = JSON.parse(line)
  const base = `http://127.0.0.1:${port}`

  return {
    home,
    base,
    token,
    // The envelope {ok, r} or {ok, e} of one call of App.<m>(...a).
    async call(m, ...a) {
      const res = await fetch(`${base}/__bridge/call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': token },
        body: JSON.stringify({ o: 'App', m, a }),
      })
      assert.equal(res.status, 200)
      return res.json()
    },
    // Queues answers for the next native dialogs.
    async queueDialogs(...answers) {
      const res = await fetch(`${base}/__test/dialogs`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ answers }),
      })
      assert.equal(res.status, 200)
    },
    // Every dialog shown so far, in order.
    async shownDialogs() {
      const res = await fetch(`${base}/__test/dialogs`)
      assert.equal(res.status, 200)
      return res.json()
    },
    // Stops the host (it must exit 0 on SIGTERM) and removes HOME.
    async stop() {
      if (proc.exitCode === null) proc.kill('SIGTERM')
      assert.equal(await exitCode, 0, 'the test host exits 0 on SIGTERM')
      rmSync(home, { recursive: true, force: true })
    },
  }
}

export const ok = (r) => ({ ok: true, r })
export const fails = (e) => ({ ok: false, e })
