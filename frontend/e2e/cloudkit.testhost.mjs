// Settings → iCloud → "1. Docs & Drive" against the real back end and the
// fake CloudKit, the token in the host's private credential store: Connect
// opens the sign-in page (the test plays the browser), the card shows the
// connected CloudKit user, Disconnect returns it; choosing the docs provider
// "iCloud" signs in first. CTest runs this file (tests/e2e/icloud.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { useTestHosts, violations } from './harness.mjs'
import { playCloudKitSignIn, startFakeCloudKit } from '../../tests/e2e/testhost.mjs'

let cloudkit
before(async () => (cloudkit = await startFakeCloudKit({ seed: { user: { userRecordName: '_ada1234' } } })))
after(async () => assert.equal(await cloudkit?.close(), 0))

const hosts = useTestHosts({
  keyring: true,
  // Read when the host starts, once the fake serves.
  get cloudkit() {
    return cloudkit
  },
})

async function openSettings(page, section) {
  await page.getByRole('button', { name: 'More actions' }).click()
  await page.getByRole('menuitem', { name: 'Settings' }).click()
  await page.locator(`[data-section="${section}"]`).click()
}

test('Settings → iCloud: connected as the CloudKit user, then disconnected', async () => {
  const h = await hosts.host({})
  const { page, problems, context } = await h.open(hosts.browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
  await openSettings(page, 'icloud')
  const card = page.getByRole('region', { name: '1. Docs & Drive' })
  await card.getByRole('button', { name: 'Connect iCloud Account' }).click()
  await playCloudKitSignIn(h, cloudkit)
  await card.getByText('Connected as _ada1234', { exact: true }).waitFor()
  assert.equal(await h.call('App', 'ICloudAuthStatus'), true)

  await card.getByRole('button', { name: 'Disconnect' }).click()
  await card.getByRole('button', { name: 'Connect iCloud Account' }).waitFor()
  assert.equal(await h.call('App', 'ICloudAuthStatus'), false)

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
})

test('choosing the docs provider iCloud signs in first', async () => {
  const h = await hosts.host({})
  const { page, problems, context } = await h.open(hosts.browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
  await openSettings(page, 'provider')
  const skip = (await h.openedUrls()).length
  await page.getByRole('radio', { name: /iCloud/ }).check()
  await playCloudKitSignIn(h, cloudkit, skip)
  await page.locator('.choice.on', { hasText: 'iCloud' }).waitFor()
  assert.equal(await h.call('App', 'ICloudAuthStatus'), true)
  assert.deepEqual(problems, [])
  await context.close()
})
