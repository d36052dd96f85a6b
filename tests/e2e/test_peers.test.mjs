// Test peers through the test host: a host given the Todoist fake as
// --peer todoist=URL,CA and one given it by the older --todoist-port and
// --todoist-ca both preview the same account of that fake, and peers that
// are no loopback fake or are named twice keep the host from starting.
//   node test_peers.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { startFakeTodoist, startTestHost } from './testhost.mjs'

const bin = process.argv[2]
process.env.ZEDIZEDU_TESTHOST ??= bin
let todoist, inbox

before(async () => {
  todoist = await startFakeTodoist({ token: 'peer-token' })
  inbox = await todoist.addProject('Inbox', true)
  await todoist.addTask(inbox, { content: 'reach me' })
})
after(async () => {
  if (todoist) assert.equal(await todoist.close(), 0)
})

// The Todoist preview of a host started with these options.
async function preview(options) {
  const host = await startTestHost({ bin, prefix: 'zz-peers-', enforce: false, keyring: true, vault: {}, ...options })
  try {
    const dir = path.join(host.home, '.config', 'zariva-zedizedu')
    mkdirSync(dir, { recursive: true })
    writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ taskSync: { enabled: true } }))
    assert.equal(await host.call('App', 'SetVaultPath', host.vaultDir), null)
    const plan = await host.call('App', 'TaskSyncConnectTodoistToken', 'peer-token')
    return { list: plan.remoteListId, imports: plan.importCount }
  } finally {
    assert.equal(await host.close(), 0)
  }
}

test('--peer todoist and the older --todoist-port reach the same fake', async () => {
  const seen = [await todoist.count('projects')]
  const byPeer = await preview({ peers: { todoist } })
  seen.push(await todoist.count('projects'))
  const byAlias = await preview({ args: ['--todoist-port', String(todoist.port), '--todoist-ca', todoist.caFile] })
  seen.push(await todoist.count('projects'))
  assert.deepEqual(byPeer, { list: inbox, imports: 1 })
  assert.deepEqual(byAlias, byPeer)
  // Each host asked this fake for the projects.
  assert.ok(seen[0] < seen[1] && seen[1] < seen[2], seen.join(' < '))
})

test('a peer off loopback, a malformed one and one named twice are refused at start', async () => {
  const cases = [
    ['--peer', 'todoist=https://api.todoist.com:443'],
    ['--peer', 'todoist=https://127.0.0.1:0'],
    ['--peer', 'Google=http://127.0.0.1:9'],
    ['--peer', 'todoist'],
    ['--peer', 'google=http://127.0.0.1:9', '--google-base', 'http://127.0.0.1:9'],
  ]
  for (const args of cases) {
    await assert.rejects(startTestHost({ bin, prefix: 'zz-peers-', args }), /exited before serving/, args.join(' '))
  }
})
