// The smart home through the test host, against the connectors' fake (the
// three appliance clouds and a Home Assistant server), the credentials in a
// private credential store: connecting, the status counts, the restock pass
// into the two notes, and the browser sign-in with the test as the browser.
//   node synchub_smarthome.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { playHomeAssistantSignIn, smartHomeSeed } from './smarthome_fixture.mjs'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]
let host

before(async () => {
  host = await startTestHost({ bin, prefix: 'zz-smarthome-', enforce: false, keyring: true, vault: {}, synchub: smartHomeSeed() })
  const dir = path.join(host.home, '.config', 'zariva-zedizedu')
  mkdirSync(dir, { recursive: true })
  writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ smartHome: { enabled: true } }))
})
after(async () => {
  await closeAll({ host })
})

const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
const note = (rel) => readFileSync(path.join(host.vaultDir, rel), 'utf8')

test('the three clouds connect and the status counts their devices', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  const before = await ok('SyncHubGetSmartHomeStatus')
  assert.deepEqual(Object.keys(before), [
    'enabled', 'homeAssistantConnected', 'homeAssistantBaseUrl', 'homeAssistantAllowLan', 'homeAssistantLocationName',
    'homeConnectConnected', 'homeConnectApplianceCount', 'smartThingsConnected', 'smartThingsDeviceCount',
    'lgThinQConnected', 'lgThinQDeviceCount'])
  assert.equal(before.enabled, true)
  assert.equal((await call('SyncHubHomeConnectConnect', 'hc-wrong')).e, 'verify Home Connect account: home connect authentication rejected (HTTP 401)')
  assert.equal((await ok('SyncHubHomeConnectConnect', ' hc-token-1 ')).homeConnectApplianceCount, 2)
  assert.equal((await ok('SyncHubSmartThingsConnect', 'st-token-1')).smartThingsDeviceCount, 1)
  const s = await ok('SyncHubLGThinQConnect', { accessToken: 'lg-token-1', countryCode: 'de' })
  assert.deepEqual([s.homeConnectConnected, s.smartThingsConnected, s.lgThinQConnected, s.lgThinQDeviceCount], [true, true, true, 1])
  assert.deepEqual(await ok('SyncHubHomeAssistantDiscover'), [])
})

test('the restock pass writes both notes exactly, and again nothing', async () => {
  const req = { homeAssistantEntityIds: [], shoppingNoteRelPath: '', maintenanceNoteRelPath: '' }
  assert.deepEqual(await ok('SyncHubPollAppliancesToShopping', req), { observedAlerts: 2, shoppingAdded: 1, maintenanceAdded: 1 })
  assert.equal(note('Shopping List.md'), '# Shopping List\n\n- [ ] Dishwasher salt\n')
  assert.equal(note('Home Maintenance.md'), '# Home Maintenance\n\n- [ ] Refill water tank — Kitchen\n')
  assert.deepEqual(await ok('SyncHubPollAppliancesToShopping', req), { observedAlerts: 2, shoppingAdded: 0, maintenanceAdded: 0 })
  assert.equal(note('Shopping List.md'), '# Shopping List\n\n- [ ] Dishwasher salt\n')
})

test('a device id off its pattern fails the whole pass and the vault is untouched', async () => {
  const seed = smartHomeSeed()
  seed.smartthings.devices = [{ deviceId: 'a/b', label: 'Odd' }]
  await host.synchub.seed(seed)
  const ledger = path.join(host.vaultDir, '.zedizedu', 'appliance-shopping-dedup.json')
  const kept = readFileSync(ledger, 'utf8')
  const req = { homeAssistantEntityIds: [], shoppingNoteRelPath: 'Elsewhere.md', maintenanceNoteRelPath: 'Chores.md' }
  assert.equal((await call('SyncHubPollAppliancesToShopping', req)).e, 'invalid SmartThings deviceId: "a/b"')
  assert.equal(readFileSync(ledger, 'utf8'), kept)
  assert.equal(existsSync(path.join(host.vaultDir, 'Elsewhere.md')), false)
  assert.equal(existsSync(path.join(host.vaultDir, 'Chores.md')), false)
  await host.synchub.seed(smartHomeSeed())
})

test('Home Assistant browser sign-in, with the test as the browser', async () => {
  const signedIn = call('SyncHubHomeAssistantSignIn', 'https://hass.example.net/')
  const page = await playHomeAssistantSignIn(host)
  assert.equal(page.status, 200)
  assert.equal(page.body, '<html><body>Home Assistant is connected. You can close this tab and return to the app.</body></html>')
  const env = await signedIn
  assert.equal(env.ok, true, env.e)
  assert.equal(env.r.homeAssistantConnected, true)
  assert.equal(env.r.homeAssistantAllowLan, false)
  const s = await ok('SyncHubGetSmartHomeStatus')
  assert.deepEqual([s.homeAssistantConnected, s.homeAssistantBaseUrl, s.homeAssistantLocationName], [true, 'https://hass.example.net', 'Home'])
  // The callback listener is gone with the sign-in.
  await assert.rejects(fetch(`http://127.0.0.1:${page.callbackPort}/callback`))

  // Its entity joins the pass; the token never shows in the status.
  const req = { homeAssistantEntityIds: ['sensor.coffee_beans'], shoppingNoteRelPath: '', maintenanceNoteRelPath: '' }
  assert.deepEqual(await ok('SyncHubPollAppliancesToShopping', req), { observedAlerts: 3, shoppingAdded: 1, maintenanceAdded: 0 })
  assert.equal(note('Shopping List.md'), '# Shopping List\n\n- [ ] Dishwasher salt\n- [ ] Coffee beans\n')
  assert.equal(JSON.stringify(s).includes('ha-access'), false)
  assert.equal(await ok('SyncHubHomeAssistantDisconnect'), null)
  assert.equal((await ok('SyncHubGetSmartHomeStatus')).homeAssistantConnected, false)
})

test('switch off: the pass and the connects refuse, the status answers', async () => {
  writeFileSync(path.join(host.home, '.config', 'zariva-zedizedu', 'integrations.json'), JSON.stringify({ smartHome: { enabled: false } }))
  const off = 'this integration is turned off (Settings → Integrations)'
  assert.equal((await call('SyncHubPollAppliancesToShopping', { homeAssistantEntityIds: [], shoppingNoteRelPath: '', maintenanceNoteRelPath: '' })).e, off)
  assert.equal((await call('SyncHubSmartThingsConnect', 'st-token-1')).e, off)
  assert.equal((await call('SyncHubHomeAssistantConnect', { baseUrl: 'https://hass.example.net', accessToken: 'x', allowHomeHubLan: false })).e, off)
  const s = await ok('SyncHubGetSmartHomeStatus')
  assert.equal(s.enabled, false)
  assert.equal(s.homeConnectConnected, true)
  for (const m of ['SyncHubHomeConnectDisconnect', 'SyncHubSmartThingsDisconnect', 'SyncHubLGThinQDisconnect']) {
    assert.equal(await ok(m), null)
    assert.equal(await ok(m), null)
  }
  assert.equal((await ok('SyncHubGetSmartHomeStatus')).homeConnectConnected, false)
})
