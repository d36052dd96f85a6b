// A drive-pair run killed in the middle of copying 500 files of 1 MiB: the
// test host gets SIGKILL once the progress events show between 50 and 450
// units done. Afterwards every file on either side under its own name is
// whole, the baseline snapshot is the old one, and after a restart the
// next run ends with both sides equal, copying none of the killed writes'
// temporary files.
//   node folderbridges_kill.test.mjs <zedizedu-testhost>
import { after, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]
let host
let restarted
after(async () => {
  await closeAll({ host: restarted })
  if (host) await host.close().catch(() => {})
})

const sha = (b) => createHash('sha256').update(b).digest('hex')
const ok = async (h, m, ...a) => {
  const env = await h.envelope('App', m, a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
const names = (dir) => readdirSync(dir).sort()

test('a run killed mid-transfer leaves whole files and the old snapshot, and the next run completes', async () => {
  host = await startTestHost({ bin, prefix: 'zz-bridges-kill-', enforce: false, vault: { 'Big/first.bin': 'first\n' } })
  const settings = path.join(host.home, '.config', 'zariva-zedizedu')
  mkdirSync(settings, { recursive: true })
  writeFileSync(path.join(settings, 'integrations.json'), JSON.stringify({ twoDriveSync: { enabled: true } }))
  assert.equal(await ok(host, 'SetVaultPath', host.vaultDir), null)
  const drive = path.join(host.home, 'Dropbox', 'Big')
  mkdirSync(drive, { recursive: true })
  await host.queueDialogs([drive])
  const pair = await ok(host, 'SyncHubAddDrivePair', { provider: 'dropbox', exportMode: 'md', vaultSubfolder: 'Big', direction: 'two_way' })
  await ok(host, 'SyncHubRunDrivePairSync', pair.id)
  const snapshot = path.join(host.vaultDir, '.zedizedu', `twodrive-${pair.id}.json`)
  const oldSnapshot = readFileSync(snapshot)

  // Every version any writer made, by its hash.
  const versions = new Set([sha('first\n')])
  for (let i = 0; i < 500; i++) {
    const body = Buffer.alloc(1 << 20, `file ${i} `)
    writeFileSync(path.join(drive, `f${String(i).padStart(3, '0')}.bin`), body)
    versions.add(sha(body))
  }

  const events = await host.listen()
  const run = host.envelope('App', 'SyncHubRunDrivePairSync', [pair.id]).catch(() => null)
  for (;;) {
    const [p] = await events.next('synchub:drive-progress', 120000)
    if (p.stage === 'apply' && p.done >= 50 && p.done <= 450) break
    assert.ok(!(p.stage === 'apply' && p.done > 450), `killed in time (at ${p.done})`)
  }
  await host.kill()
  events.close()
  await run

  const vaultSide = path.join(host.vaultDir, 'Big')
  for (const dir of [vaultSide, drive]) {
    for (const name of names(dir)) {
      if (name.startsWith('.')) continue
      assert.ok(versions.has(sha(readFileSync(path.join(dir, name)))), `${dir}/${name} is a whole version`)
    }
  }
  const snap = readFileSync(snapshot)
  assert.ok(snap.equals(oldSnapshot), 'a pass that did not end keeps the old snapshot')
  const pulledBefore = names(vaultSide).filter((n) => n.endsWith('.bin')).length
  assert.ok(pulledBefore < 501, `the kill came mid-run (${pulledBefore} pulled)`)

  restarted = await startTestHost({ bin, home: host.home, enforce: false })
  assert.equal(await ok(restarted, 'SetVaultPath', host.vaultDir), null)
  await ok(restarted, 'SyncHubRunDrivePairSync', pair.id)
  const visible = (dir) => names(dir).filter((n) => !n.startsWith('.'))
  assert.deepEqual(visible(vaultSide), visible(drive))
  for (const name of visible(drive)) {
    assert.equal(sha(readFileSync(path.join(vaultSide, name))), sha(readFileSync(path.join(drive, name))), name)
  }
  const leftovers = (dir) => names(dir).filter((n) => n.startsWith('.interchange-') || n.startsWith('.tmp-'))
  assert.deepEqual(leftovers(drive), [], 'no temporary file of the killed writes reached the drive')
  assert.ok(existsSync(snapshot))
})
