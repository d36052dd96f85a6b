// Test peers die with the runner that started them: a node runner starts a
// test host under the keyring wrapper with a fake Google server of its own,
// a second fake Google server, the Todoist fake, the fake model server and
// LibreOffice, and is then killed with SIGKILL, so no `finally` and no exit
// handler of it runs. Every process it started, the keyring session's bus
// and daemon included, must be gone soon after.
//   node peer_lifetime.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { runGroup, spawnOwned } from './processes.mjs'
import { startFakeGoogle, startFakeTodoist, startTestHost } from './testhost.mjs'

const [bin, fakeModel] = process.argv.slice(2)

if (process.argv[4] === '--runner') {
  // The runner: starts its peers, says so, and waits to be killed.
  process.env.ZEDIZEDU_TESTHOST ??= bin
  await startFakeGoogle()
  await startTestHost({ bin, keyring: true, google: { user: { id: '1', email: 'ada@example.com', name: 'Ada' } } })
  await startFakeTodoist()
  const model = spawnOwned(fakeModel, [], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }, stdio: ['ignore', 'pipe', 'inherit'] })
  await new Promise((resolve) => createInterface({ input: model.child.stdout }).once('line', resolve))
  // LibreOffice without work to do keeps running until it is stopped.
  runGroup('soffice', [`-env:UserInstallation=file://${process.env.ZZ_LIFETIME_PROFILE}`, '--headless', '--norestore'], { stdio: 'ignore' }).catch(() => {})
  console.log('started')
  setInterval(() => {}, 1000)
} else {
  // Every process that carries this run's mark (its environment came from
  // the runner): the runner's children, theirs, and the daemons that left
  // their parents.
  const marked = (mark) => {
    const found = []
    for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      try {
        if (!readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(mark)) continue
        found.push({ pid: Number(pid), exe: readlinkSync(`/proc/${pid}/exe`) })
      } catch {
        // gone meanwhile, or a zombie
      }
    }
    return found
  }
  const waitFor = async (what, ok, ms) => {
    for (const end = Date.now() + ms; ; await new Promise((r) => setTimeout(r, 100))) {
      const now = ok()
      if (now.done) return now.value
      if (Date.now() > end) assert.fail(`${what}: ${now.value.map((p) => `${p.pid} ${p.exe}`).join(', ')}`)
    }
  }

  test('a runner killed with SIGKILL leaves none of its peers behind', { timeout: 150_000 }, async (t) => {
    const id = randomBytes(8).toString('hex')
    const mark = `ZZ_LIFETIME_RUN=${id}`
    const env = { ...process.env, ZZ_LIFETIME_RUN: id, ZZ_LIFETIME_PROFILE: `/tmp/zz-lifetime-${id}` }
    t.after(() => rmSync(env.ZZ_LIFETIME_PROFILE, { recursive: true, force: true }))
    const runner = spawnOwned(process.execPath, [fileURLToPath(import.meta.url), bin, fakeModel, '--runner'], { env, stdio: ['ignore', 'pipe', 'inherit'] })
    await new Promise((resolve, reject) => {
      runner.child.once('exit', (code) => reject(new Error(`the runner ended with ${code} before its peers started`)))
      createInterface({ input: runner.child.stdout }).once('line', resolve)
    })
    const programs = (list) => list.map((p) => p.exe.split('/').pop())
    const want = ['zedizedu-testhost', 'zedizedu-fake-google', 'zedizedu-fake-todoist', 'zedizedu-fake-model',
      'dbus-daemon', 'gnome-keyring-daemon', 'soffice.bin']
    const started = await waitFor('the runner did not start every peer', () => {
      const now = marked(mark)
      return { done: want.every((w) => programs(now).includes(w)), value: now }
    }, 90_000)
    assert.equal(programs(started).filter((p) => p === 'zedizedu-fake-google').length, 2, 'the fake of its own and the host\'s')

    process.kill(runner.child.pid, 'SIGKILL')
    await runner.exited
    await waitFor('left running after the runner was killed', () => {
      const now = marked(mark)
      return { done: now.length === 0, value: now }
    }, 30_000)
  })
}
