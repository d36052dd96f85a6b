// The test host's "synchub" peer: with the fake's port and CA the host
// serves as before; a port without its CA is refused with the usage text.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]

test('the host serves with the sync hub fake as its peer', async () => {
  const host = await startTestHost({ bin, synchub: { jira: { projects: [] } } })
  try {
    assert.equal(host.synchub.url, `https://127.0.0.1:${host.synchub.port}`)
    assert.deepEqual(await host.synchub.state(), { jira: { projects: [] } })
    assert.equal(typeof (await host.call('App', 'GetDefaultVaultPath')), 'string')
  } finally {
    assert.equal(await host.close(), 0)
  }
})

test('a sync hub peer without its CA is refused with the usage text', async () => {
  const home = mkdtempSync(path.join(tmpdir(), 'zz-host-synchub-'))
  try {
    for (const peer of ['synchub=https://127.0.0.1:9443', 'synchub=http://127.0.0.1:9443,/tmp/ca.pem']) {
      const child = spawn(bin, ['--home', home, '--peer', peer], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }, stdio: ['ignore', 'ignore', 'pipe'] })
      let err = ''
      child.stderr.on('data', (d) => (err += d))
      const code = await new Promise((resolve) => child.once('exit', resolve))
      assert.equal(code, 2, peer)
      assert.match(err, /with the fake's certificate authority/)
      assert.match(err, /usage: zedizedu-testhost --home DIR/)
    }
  } finally {
    rmSync(home, { recursive: true, force: true })
  }
})
