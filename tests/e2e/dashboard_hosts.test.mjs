// The web hosts approved for dashboards through the test host, as a
// dashboard's card and the privacy settings call them: an approval is listed
// and revoked with "dashboard-updated", and a lock or a vault switch makes
// the approvals file be read again.
//   node dashboard_hosts.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { useTestHost } from './testhost.mjs'

const board = (...urls) =>
  '---\ntype: dashboard\ntitle: News\ndashboard:\n  allowHosts: [feed.test, api.test:8443]\n---\n' +
  urls.map((u, i) => `\n\`\`\`widget\nid: w${i}\ntype: table\ncolumns: [title]\nsource:\n  kind: web.rss\n  url: ${u}\n\`\`\`\n`).join('')

const host = useTestHost({
  bin: process.argv[2],
  prefix: 'zz-dashhosts-',
  vault: {
    'Boards/news.md': board('https://feed.test/rss', 'https://api.test:8443/v1'),
    'Boards/other.md': board('https://feed.test/other'),
  },
})

const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}

test('approve, list, revoke; a lock and a vault switch read the file again', async () => {
  const vault = host.vaultDir
  const news = join(vault, 'Boards', 'news.md')
  const other = join(vault, 'Boards', 'other.md')
  const file = join(vault, '.zedizedu', 'dashboard-hosts.json')
  const grant = (path, host, pending = false) => ({ dashboardPath: path, relativePath: path.slice(vault.length + 1), host, pending })

  assert.deepEqual(await ok('PermissionsListDashboardHosts'), [], 'no vault is open yet')
  assert.equal(await ok('SetVaultPath', vault), null)
  const events = await host.listen()
  try {
    assert.equal(await ok('DashboardApproveHost', news, 'Feed.TEST:443', true), null)
    assert.deepEqual(await events.next('dashboard-updated'), [news])
    assert.equal(await ok('DashboardApproveHost', 'Boards/news.md', 'api.test:8443', true), null)
    assert.deepEqual(await events.next('dashboard-updated'), [news])
    assert.equal(await ok('DashboardApproveHost', other, 'feed.test', true), null)
    assert.deepEqual(await events.next('dashboard-updated'), [other])
    assert.deepEqual(await call('DashboardApproveHost', news, 'elsewhere.test', true), {
      ok: false, e: 'host "elsewhere.test" is not the host of any web source in this dashboard',
    })
    assert.deepEqual(await call('DashboardApproveHost', news, 'feed.test/rss', true), { ok: false, e: 'invalid host' })

    assert.deepEqual(await ok('PermissionsListDashboardHosts'), [
      grant(news, 'api.test:8443'), grant(news, 'feed.test'), grant(other, 'feed.test'),
    ])
    assert.equal(readFileSync(file, 'utf8'),
      '{\n  "Boards/news.md": [\n    "api.test:8443",\n    "feed.test"\n  ],\n  "Boards/other.md": [\n    "feed.test"\n  ]\n}')
    assert.equal(statSync(file).mode & 0o777, 0o600)

    assert.equal(await ok('PermissionsRevokeDashboardHost', news, 'FEED.test'), null)
    assert.deepEqual(await events.next('dashboard-updated'), [news])
    assert.deepEqual(await ok('PermissionsListDashboardHosts'), [grant(news, 'api.test:8443'), grant(other, 'feed.test')])
    assert.deepEqual(await call('PermissionsRevokeDashboardHost', news, 'a b'), { ok: false, e: 'invalid host' })
    assert.deepEqual(await call('PermissionsRevokeDashboardHost', join(host.home, 'x.md'), 'feed.test'), {
      ok: false, e: 'path is outside the vault',
    })
    assert.equal(await ok('PermissionsClearLocalTelemetryAndCaches'), null)
  } finally {
    events.close()
  }

  // Until the record is reset it serves what it read; a lock resets it.
  // A host the vault's file lists but that was not approved here is pending.
  writeFileSync(file, JSON.stringify({ 'Boards/other.md': ['api.test:8443'] }))
  assert.deepEqual(await ok('PermissionsListDashboardHosts'), [grant(news, 'api.test:8443'), grant(other, 'feed.test')])
  assert.equal(await ok('LockVault'), null)
  assert.deepEqual(await ok('PermissionsListDashboardHosts'), [
    grant(news, 'api.test:8443'), grant(other, 'api.test:8443', true), grant(other, 'feed.test'),
  ])

  // So does opening another vault, and coming back.
  writeFileSync(file, JSON.stringify({ 'Boards/news.md': ['feed.test'] }))
  const second = join(host.home, 'Second vault')
  mkdirSync(second)
  await host.queueDialogs(['Open vault'])
  assert.equal(await ok('SetVaultPath', second), null)
  assert.equal(await ok('SetVaultPath', vault), null)
  assert.deepEqual(await ok('PermissionsListDashboardHosts'), [
    grant(news, 'api.test:8443'), grant(news, 'feed.test', true), grant(other, 'feed.test'),
  ])

  // The approvals made here live beside the settings, by vault.
  const here = JSON.parse(readFileSync(join(host.home, '.config', 'zariva-zedizedu', 'dashboard-host-approvals.json'), 'utf8'))
  assert.deepEqual(here, { [vault]: { 'Boards/news.md': ['api.test:8443'], 'Boards/other.md': ['feed.test'] } })
})

test('a vault that arrives with its hosts approved elsewhere reads from none of them', async () => {
  const vault = host.vaultDir
  const news = join(vault, 'Boards', 'news.md')
  assert.equal(await ok('SetVaultPath', vault), null)
  for (const h of ['api.test:8443', 'feed.test']) await ok('PermissionsRevokeDashboardHost', news, h)
  writeFileSync(join(vault, '.zedizedu', 'dashboard-hosts.json'), JSON.stringify({ 'Boards/news.md': ['feed.test', 'api.test:8443'] }))
  assert.equal(await ok('LockVault'), null)
  await ok('IntegrationsSet', JSON.stringify({ ...JSON.parse(await ok('IntegrationsGet')), dashboardWebSources: { enabled: true } }))
  const resolved = await ok('DashboardResolve', news, 'open')
  assert.deepEqual(resolved.widgets.map((w) => w.pendingHost), ['feed.test', 'api.test:8443'])
})
