// Settings → iCloud → "2. Calendar & Reminders" against the real back end
// and radicale, the credentials in the host's private credential store: a
// wrong password shows the verify message, the right one "Connected as
// alice@example.com", and Disconnect returns to the form. CTest runs this
// file (tests/e2e/icloud.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { useTestHosts, violations } from './harness.mjs'
import { startRadicale } from '../../tests/e2e/caldav.mjs'

const user = 'alice@example.com'
const password = 'app-pw-right-4711'
let radicale
before(async () => (radicale = await startRadicale({ users: { [user]: password } })))
after(async () => assert.equal(await radicale?.close(), 0))

const hosts = useTestHosts({
  keyring: true,
  // Read when the host starts, once radicale serves.
  get peers() {
    return { caldav: radicale.url }
  },
})

test('Settings → iCloud: a wrong password, then connected as the Apple ID, then disconnected', async () => {
  const h = await hosts.host({})
  const { page, problems, context } = await h.open(hosts.browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
  await page.getByRole('button', { name: 'More actions' }).click()
  await page.getByRole('menuitem', { name: 'Settings' }).click()
  await page.locator('[data-section="icloud"]').click()
  const card = page.getByRole('region', { name: '2. Calendar & Reminders' })

  await card.getByLabel('Apple ID e-mail').fill(user)
  await card.getByLabel('App-specific password').fill('not-the-password')
  await card.getByRole('button', { name: 'Connect' }).click()
  await page.getByTestId('toast').filter({ hasText: 'could not verify iCloud credentials' }).first().waitFor()
  await card.getByRole('button', { name: 'Connect' }).waitFor()

  await card.getByLabel('App-specific password').fill(password)
  await card.getByRole('button', { name: 'Connect' }).click()
  await card.getByText(`Connected as ${user}`, { exact: true }).waitFor()
  assert.equal(await h.call('App', 'ICloudStatus'), true)

  await card.getByRole('button', { name: 'Disconnect' }).click()
  await card.getByLabel('Apple ID e-mail').waitFor()
  assert.equal(await h.call('App', 'ICloudStatus'), false)

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
})
