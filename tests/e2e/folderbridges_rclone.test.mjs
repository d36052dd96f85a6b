// A two-way drive pair whose drive folder is kept by a real client: rclone
// serves the "cloud" over WebDAV on loopback, and rclone copies in both
// directions between that cloud and the drive folder play the drive's app
// (rclone 1.60 writes files in place, so passes meet half-written files).
// Writers change files in the vault and in the cloud while passes run.
// Once the writers and the client stop, two quiet passes bring the vault
// subfolder, the drive folder and the cloud to the same files, and the last
// version each writer made of each file is there, as the file or as a
// conflict copy.
//   node folderbridges_rclone.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]
let host
let server
let cloudDir
let rcloneEnv

const freePort = () =>
  new Promise((resolve, reject) => {
    const s = net.createServer()
    s.on('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })

const connects = (port) =>
  new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1', () => {
      c.end()
      resolve(true)
    })
    c.on('error', () => resolve(false))
  })

function rclone(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn('rclone', args, { env: rcloneEnv, stdio: ['ignore', 'ignore', 'pipe'] })
    let err = ''
    child.stderr.on('data', (d) => (err += d))
    child.on('error', reject)
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`rclone ${args.join(' ')}: exit ${code}: ${err}`))))
  })
}

before(async () => {
  host = await startTestHost({ bin, prefix: 'zz-bridges-rclone-', enforce: false, vault: { 'Shared/.keep': '' } })
  const dir = path.join(host.home, '.config', 'zariva-zedizedu')
  mkdirSync(dir, { recursive: true })
  writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ twoDriveSync: { enabled: true } }))
  cloudDir = mkdtempSync(path.join(os.tmpdir(), 'zz-cloud-'))
  const port = await freePort()
  const config = path.join(cloudDir, '..', `${path.basename(cloudDir)}.conf`)
  writeFileSync(config, '')
  rcloneEnv = {
    PATH: process.env.PATH, HOME: host.home, RCLONE_CONFIG: config,
    RCLONE_CONFIG_CLOUD_TYPE: 'webdav', RCLONE_CONFIG_CLOUD_URL: `http://127.0.0.1:${port}`, RCLONE_CONFIG_CLOUD_VENDOR: 'owncloud',
  }
  server = spawn('rclone', ['serve', 'webdav', '--dir-cache-time', '0s', '--addr', `127.0.0.1:${port}`, cloudDir], { env: rcloneEnv, stdio: 'ignore' })
  for (let i = 0; i < 100 && !(await connects(port)); i++) await new Promise((r) => setTimeout(r, 100))
  assert.ok(await connects(port), 'rclone serve webdav listens')
})
after(async () => {
  if (server && server.exitCode === null) {
    process.kill(server.pid, 'SIGTERM')
    await new Promise((r) => server.once('exit', r))
  }
  await closeAll({ host })
  rmSync(cloudDir, { recursive: true, force: true })
  rmSync(`${cloudDir}.conf`, { force: true })
})

const ok = async (m, ...a) => {
  const env = await host.envelope('App', m, a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}

// Every regular file below the folder with its content, the program's and
// the client's temporary files left out.
function tree(root) {
  const out = {}
  const walk = (d, rel) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      if (e.name.startsWith('.')) continue
      const p = path.join(d, e.name)
      const r = rel ? `${rel}/${e.name}` : e.name
      if (e.isDirectory()) walk(p, r)
      else if (e.isFile()) out[r] = readFileSync(p, 'utf8')
    }
  }
  walk(root, '')
  return out
}

// A complete version: written aside, then renamed into place.
function writeVersion(dir, name, text) {
  const tmp = path.join(dir, `.writer-${process.pid}-${name}`)
  writeFileSync(tmp, text)
  renameSync(tmp, path.join(dir, name))
}

test('a two-way pair with a real client converges and keeps every writer\'s last version', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  const drive = path.join(host.home, 'Dropbox', 'Shared')
  mkdirSync(drive, { recursive: true })
  await host.queueDialogs([drive])
  const pair = await ok('SyncHubAddDrivePair', { provider: 'dropbox', exportMode: 'md', vaultSubfolder: 'Shared', direction: 'two_way' })
  const vaultSide = path.join(host.vaultDir, 'Shared')

  // The client: copies both ways, again and again, until stopped.
  const filters = ['--exclude', '.interchange-*', '--exclude', '.tmp-*', '--exclude', '.writer-*']
  let clientOn = true
  const client = (async () => {
    while (clientOn) {
      await rclone('copy', '--update', ...filters, 'cloud:', drive)
      await rclone('copy', '--update', ...filters, drive, 'cloud:')
    }
  })()

  // Writers: the vault's own files and the cloud's own files, each written
  // again and again with a larger body, while passes run.
  const last = {}
  let seq = 0
  const write = (dir, who, k) => {
    const name = `${who}-${k}.md`
    const text = `${who} ${k} version ${++seq}\n${'x'.repeat(2000 + seq * 37)}\n`
    writeVersion(dir, name, text)
    last[name] = text
  }
  // The client tells versions apart by their times to the second, as
  // WebDAV gives them: a file is written again only after more than that.
  for (let round = 0; round < 12; round++) {
    for (let k = 0; k < 2; k++) {
      write(vaultSide, 'vault', (round * 2 + k) % 5)
      write(cloudDir, 'cloud', (round * 2 + k) % 5)
    }
    await Promise.all([ok('SyncHubRunDrivePairSync', pair.id), new Promise((r) => setTimeout(r, 1100))])
  }
  clientOn = false
  await client

  // Quiet: the client makes one round per pass, then a last one.
  for (let i = 0; i < 2; i++) {
    await rclone('copy', '--update', ...filters, 'cloud:', drive)
    await rclone('copy', '--update', ...filters, drive, 'cloud:')
    await ok('SyncHubRunDrivePairSync', pair.id)
  }
  await rclone('copy', '--update', ...filters, 'cloud:', drive)
  await rclone('copy', '--update', ...filters, drive, 'cloud:')

  const v = tree(vaultSide)
  // The names whose content differs between two trees (or that one lacks).
  const head = (t) => (t === undefined ? 'none' : t.split('\n')[0])
  const differ = (a, b) => [...new Set([...Object.keys(a), ...Object.keys(b)])].filter((k) => a[k] !== b[k]).sort().map((k) => `${k}: ${head(a[k])} / ${head(b[k])}`)
  assert.deepEqual(differ(tree(drive), v), [], 'the drive folder holds what the vault holds')
  assert.deepEqual(differ(tree(cloudDir), v), [], 'the cloud holds what the vault holds')
  const held = Object.values(v)
  for (const [name, text] of Object.entries(last)) {
    assert.ok(held.includes(text), `${name}: its last version is kept`)
  }
  assert.ok(statSync(path.join(vaultSide, 'vault-0.md')).isFile())
})
