// A backup pass whose test host is killed mid-transfer, on an alias remote
// and on rclone's WebDAV server: the host goes with SIGKILL while a 200 MiB
// file and the notes are being replaced, and the test then ends the
// transfer's rclone by its process id. Nothing is lost: the vault is byte
// for byte as it was, every file's last backed-up version or its new one is
// on the remote, whole, in place or set aside under .zedizedu-replaced, and
// the remote identity is whole. A host started again on the same HOME
// backs up cleanly: rclone check then finds the backup identical to the
// vault, and nothing is left set aside.
//   node backup_kill.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { promisify } from 'node:util'
import { spawnOwned } from './processes.mjs'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]
process.env.ZEDIZEDU_TESTHOST ??= bin
const run = promisify(execFile)
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const BIG = 200 << 20

// The paths a whole-vault pass leaves out, as rclone filters.
const excluded = [
  '/.keys/**', '/.zedizedu/textindex/**', '/.zedizedu/bin/**', '/.zedizedu/embeddings.json', '/.zedizedu/docscache.json',
  '/.zedizedu/dashboard-hosts.json', '/.zedizedu/history/**', '/.zedizedu/rclone.conf*', '/.zedizedu/vault-identity.json',
]

// Every file below `root`, by relative path, with a SHA-256 of its bytes.
function digest(root, keep = () => true) {
  const out = {}
  if (!existsSync(root)) return out
  for (const rel of readdirSync(root, { recursive: true })) {
    const file = path.join(root, rel)
    if (!statSync(file).isFile() || !keep(rel)) continue
    out[rel] = createHash('sha256').update(readFileSync(file)).digest('hex')
  }
  return out
}

// The rclone processes whose command line names this configuration and
// runs `sync`.
function transfersOf(conf) {
  const pids = []
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let argv
    try {
      argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')
    } catch {
      continue
    }
    if (argv[0].endsWith('rclone') && argv.includes(conf) && argv.includes('sync')) pids.push(Number(pid))
  }
  return pids
}

const freePort = () =>
  new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })

async function listening(port) {
  for (let i = 0; i < 200; i++) {
    const up = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => c.end(() => resolve(true)))
      c.on('error', () => resolve(false))
    })
    if (up) return
    await sleep(50)
  }
  throw new Error(`nothing listened on port ${port}`)
}

// The remote "t1" on the folder `target`: an alias of it, or rclone's
// WebDAV server serving it, started and stopped by its process id.
async function remoteOn(kind, target) {
  if (kind === 'alias') return { section: `[t1]\ntype = alias\nremote = ${target}\n`, close: async () => {} }
  const port = await freePort()
  const { child, exited } = spawnOwned('rclone', ['serve', 'webdav', target, '--addr', `127.0.0.1:${port}`], { stdio: 'ignore' })
  await listening(port)
  return {
    section: `[t1]\ntype = webdav\nurl = http://127.0.0.1:${port}/\nvendor = owncloud\n`,
    close: async () => {
      process.kill(child.pid, 'SIGTERM')
      await exited
    },
  }
}

async function killMidTransfer(t, kind, notes) {
  const home = mkdtempSync(path.join(tmpdir(), `zz-backup-kill-${kind}-`))
  const target = mkdtempSync(path.join(tmpdir(), `zz-backup-kill-remote-`))
  const remote = await remoteOn(kind, target)
  try {
    const vault = path.join(home, 'Documents', 'zariva-notes')
    const conf = path.join(home, '.config', 'zariva-zedizedu', 'rclone.conf')
    mkdirSync(path.dirname(conf), { recursive: true, mode: 0o700 })
    writeFileSync(conf, remote.section, { mode: 0o600 })
    const rel = (i) => path.join('n', `${i}.md`)
    mkdirSync(path.join(vault, 'n'), { recursive: true })
    for (let i = 0; i < notes; i++) writeFileSync(path.join(vault, rel(i)), `old ${i}\n`)
    writeFileSync(path.join(vault, 'big.bin'), Buffer.alloc(BIG, 'a'))
    const options = { bin, home, enforce: false }

    const first = await startTestHost(options)
    assert.equal(await first.call('App', 'SetVaultPath', vault), null)
    assert.equal(await first.call('App', 'SetBackupSyncEnabled', true, 't1'), null)
    assert.equal(await first.call('App', 'TriggerBackupSyncNow'), null)
    const identity = JSON.parse(readFileSync(path.join(vault, '.zedizedu', 'vault-identity.json'), 'utf8')).id
    const backup = path.join(target, 'zariva-notes')
    const before = digest(backup)

    for (let i = 0; i < notes; i++) writeFileSync(path.join(vault, rel(i)), `new note ${i}\n`)
    writeFileSync(path.join(vault, 'big.bin'), Buffer.alloc(BIG + 1, 'b'))
    // The user's files and the backup's own two; the host's caches may
    // change as it runs.
    const ours = (r) => !r.startsWith('.zedizedu') || r === path.join('.zedizedu', 'vault-identity.json') || r === path.join('.zedizedu', 'backup-sync.json')
    const vaultBefore = digest(vault, ours)

    const passing = first.envelope('App', 'TriggerBackupSyncNow').catch(() => null)
    const replaced = path.join(target, '.zedizedu-replaced', identity)
    for (let i = 0; i < 2000 && !existsSync(replaced); i++) await sleep(5)
    await sleep(150)
    const transfers = transfersOf(conf)
    assert.equal(transfers.length, 1, 'one transfer runs when the host is killed')
    await first.kill()
    await passing
    try {
      process.kill(transfers[0], 'SIGKILL')
    } catch (e) {
      if (e.code !== 'ESRCH') throw e
    }
    for (let i = 0; i < 200 && existsSync(`/proc/${transfers[0]}`); i++) await sleep(50)
    assert.deepEqual(transfersOf(conf), [], 'no transfer is left running')

    assert.deepEqual(digest(vault, ours), vaultBefore, 'the vault is byte for byte as it was')
    // Whatever is set aside is whole, so a torn file can only be in place.
    const setAside = {}
    for (const passDir of existsSync(replaced) ? readdirSync(replaced) : []) {
      for (const [r, sum] of Object.entries(digest(path.join(replaced, passDir)))) {
        assert.equal(sum, before[r], `${r} is set aside whole`)
        setAside[r] = sum
      }
    }
    const after = digest(backup)
    let touched = 0
    for (const [r, fresh] of Object.entries(vaultBefore)) {
      if (r.startsWith('.zedizedu')) continue
      if (after[r] === before[r]) continue
      touched++
      if (after[r] !== fresh) assert.equal(setAside[r], before[r], `${r} keeps its last good copy`)
    }
    if (touched === notes + 1) t.diagnostic('the transfer had replaced every file before the host was killed')
    assert.equal(readFileSync(path.join(backup, '.zedizedu', 'vault-identity.json'), 'utf8'), JSON.stringify({ id: identity }))

    const second = await startTestHost(options)
    try {
      assert.equal(await second.call('App', 'SetVaultPath', vault), null)
      assert.equal(await second.call('App', 'TriggerBackupSyncNow'), null)
      assert.equal((await second.call('App', 'GetBackupSyncStatus')).lastError, '')
    } finally {
      assert.equal(await second.close(), 0)
    }
    const filters = excluded.flatMap((p) => ['--exclude', p])
    await run('rclone', ['--config', conf, 'check', vault, 't1:zariva-notes', '--download', ...filters], { maxBuffer: 1 << 24 })
    assert.equal(existsSync(path.join(target, '.zedizedu-replaced')), false)
  } finally {
    await remote.close()
    rmSync(home, { recursive: true, force: true })
    rmSync(target, { recursive: true, force: true })
  }
}

test('a host killed while it replaces 2,000 notes and a 200 MiB file on an alias remote loses nothing', (t) => killMidTransfer(t, 'alias', 2000))

test('a host killed while it replaces 100 notes and a 200 MiB file on WebDAV loses nothing', (t) => killMidTransfer(t, 'webdav', 100))
