// The Google Health import through the test host. Without its OAuth client
// it is not set up; with the fake Google server and the client variables,
// Connect (the test plays the consenting browser) writes the fake's days as
// day notes, the token stays in the import's own credential-store entry and
// never in the log, and Disconnect revokes and deletes it.
//   with-keyring node google_health.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { playGoogleConsent, startTestHost } from './testhost.mjs'

const bin = process.argv[2]
const notSetUp = 'sign-in to Google Health is not set up in this build yet'

// The stored token of the import, or '' when there is none.
const storedToken = () =>
  spawnSync('secret-tool', ['lookup', 'service', 'zariva-zedizedu-google-health', 'account', 'oauth-token'], { encoding: 'utf8' }).stdout

// The local date `back` days before today, as YYYY-MM-DD and as the API's civil date.
const day = (back) => {
  const d = new Date()
  d.setHours(12, 0, 0, 0)
  d.setDate(d.getDate() - back)
  const text = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
  return { text, civil: { date: { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() } } }
}

test('without its OAuth client the import is not set up', async () => {
  const host = await startTestHost({ bin, prefix: 'zz-ghealth-off-', keyring: true })
  try {
    assert.deepEqual(await host.call('App', 'SyncHubGoogleHealthStatus'), { configured: false, connected: false, lastSync: '', days: 0 })
    assert.deepEqual(await host.envelope('App', 'SyncHubGoogleHealthConnect', []), { ok: false, e: notSetUp })
    assert.deepEqual(await host.envelope('App', 'SyncHubGoogleHealthDisconnect', []), { ok: true, r: null })
  } finally {
    assert.equal(await host.close(), 0)
  }
})

test('connect writes the day notes, status tells the sync, disconnect forgets the token', async () => {
  const [a, b] = [day(1), day(3)]
  const seed = {
    healthRollups: {
      steps: [{ civilStartTime: a.civil, steps: { countSum: '8123' } }, { civilStartTime: b.civil, steps: { countSum: '4000' } }],
      weight: [{ civilStartTime: b.civil, weight: { weightGramsAvg: 72345 } }],
    },
  }
  const host = await startTestHost({
    bin,
    prefix: 'zz-ghealth-',
    google: seed,
    keyring: 'shared',
    vault: { 'Notes/a.md': 'hello\n' },
    env: { GOOGLE_HEALTH_OAUTH_CLIENT_ID: 'fake-client-id', GOOGLE_HEALTH_OAUTH_CLIENT_SECRET: 'fake-client-secret' },
  })
  try {
    assert.deepEqual(await host.envelope('App', 'SetVaultPath', [host.vaultDir]), { ok: true, r: null })
    assert.deepEqual(await host.call('App', 'SyncHubGoogleHealthStatus'), { configured: true, connected: false, lastSync: '', days: 0 })
    assert.deepEqual(await host.envelope('App', 'SyncHubGoogleHealthSync', []), { ok: false, e: 'not connected to Google Health' })

    const connecting = host.call('App', 'SyncHubGoogleHealthConnect')
    await playGoogleConsent(host)
    const status = await connecting
    assert.equal(status.configured, true)
    assert.equal(status.connected, true)
    assert.equal(status.days, 2)
    assert.match(status.lastSync, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/)
    assert.deepEqual(await host.call('App', 'SyncHubGoogleHealthStatus'), status)

    const note = (d) => readFileSync(path.join(host.vaultDir, 'Health', 'Sources', 'google_health', d.text.slice(0, 4), `${d.text}.md`), 'utf8')
    assert.match(note(a), /steps: 8123/)
    assert.match(note(b), /weight_kg: 72\.35/)
    assert.match(note(b), /sensitivity: health/)

    const stored = JSON.parse(storedToken())
    assert.match(stored.access_token, /^fake-access-/)
    assert.match(stored.refresh_token, /^fake-refresh-/)

    assert.deepEqual(await host.envelope('App', 'SyncHubGoogleHealthDisconnect', []), { ok: true, r: null })
    assert.equal(storedToken(), '')
    assert.deepEqual(await host.call('App', 'SyncHubGoogleHealthStatus'), { configured: true, connected: false, lastSync: '', days: 0 })
    const revoked = (await host.google.requests()).filter((r) => r.path === '/revoke')
    assert.deepEqual(revoked.map((r) => r.body), [`token=${stored.refresh_token}`])

    // No token text in either log.
    const appLog = path.join(host.home, '.config', 'zariva-zedizedu', 'app.log')
    const logs = host.log() + (existsSync(appLog) ? readFileSync(appLog, 'utf8') : '')
    for (const secret of [stored.access_token, stored.refresh_token, 'fake-access-', 'fake-refresh-']) {
      assert.equal(logs.includes(secret), false, `${secret} in the log`)
    }
  } finally {
    assert.equal(await host.close(), 0)
  }
})
