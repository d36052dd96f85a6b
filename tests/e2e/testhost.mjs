// The test host for one node:test file: useTestHost registers hooks that
// start it on a throw-away HOME before the file's tests and, after them,
// stop it with SIGTERM (it must exit 0) and remove the HOME. With
// { keyring: true } it runs under tests/support/with-keyring, with an OS
// credential store of its own.
//   const host = useTestHost(process.argv[2], 'zz-name-')
//   … host.base, host.token, host.home once it serves;
//   await host.call('App', 'ReadFile', [path])  → the reply envelope
//   await host.queueDialogs('Open vault'), await host.shownDialogs()
import { before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const withKeyring = join(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'with-keyring')

export function useTestHost(bin, prefix, { keyring = false } = {}) {
  const host = {
    base: '',
    token: '',
    home: '',
    async call(o, m, a) {
      const r = await fetch(`${host.base}/__bridge/call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': host.token },
        body: JSON.stringify({ o, m, a }),
      })
      assert.equal(r.status, 200)
      return r.json()
    },
    // Queues answers for the next native dialogs.
    async queueDialogs(...answers) {
      const r = await fetch(`${host.base}/__test/dialogs`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ answers }),
      })
      assert.equal(r.status, 200)
    },
    // Every dialog shown so far, in order.
    async shownDialogs() {
      const r = await fetch(`${host.base}/__test/dialogs`)
      assert.equal(r.status, 200)
      return r.json()
    },
  }
  let child, exitCode
  before(async () => {
    host.home = mkdtempSync(join(tmpdir(), prefix))
    const env = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }
    // Pages are served under the report-only policy, as in a normal run.
    delete env.ZEDIZEDU_CSP_ENFORCE
    const [program, args] = keyring ? [withKeyring, [bin, '--home', host.home]] : [bin, ['--home', host.home]]
    child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'inherit'] })
    exitCode = new Promise((resolve) => child.on('exit', (code) => resolve(code)))
    const line = await new Promise((resolve, reject) => {
      createInterface({ input: child.stdout }).once('line', resolve)
      child.once('exit', () => reject(new Error('test host exited before serving')))
    })
    const { port, token } = JSON.parse(line)
    host.token = token
    host.base = `http://127.0.0.1:${port}`
  })
  after(async () => {
    if (child && child.exitCode === null) child.kill('SIGTERM')
    assert.equal(await exitCode, 0, 'the test host exits 0 on SIGTERM')
    rmSync(host.home, { recursive: true, force: true })
  })
  return host
}
