// The Google account against the real back end and the fake Google server:
// each test starts the test host pointed at the fake (the token goes to the
// private credential store this file runs under, see tests/support/
// with-keyring), and the test plays the consenting browser while the UI
// waits for the sign-in. CTest runs this file (tests/e2e/CMakeLists.txt).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { playGoogleConsent } from '../../tests/e2e/testhost.mjs'

let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

const seed = { user: { id: '7', email: 'grace@example.com', name: 'Grace' } }

/** Runs body on a fresh test host with the fake; the page stays clean and the host exits 0. */
async function withGoogle(storage, body) {
  const h = await startBrowserHost({ google: seed })
  try {
    const opened = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', ...storage } })
    await body({ h, page: opened.page })
    assert.deepEqual(await violations(opened.page), [])
    assert.deepEqual(opened.problems, [])
    await opened.context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
}

/** Opens Settings → Google the way a user reaches the settings, from the account view. */
async function settingsGoogle(page) {
  await page.locator('button.account').click()
  await page.getByRole('button', { name: 'Legal' }).click()
  await page.getByRole('button', { name: 'Permissions & Privacy' }).click()
  await page.locator('[data-section="google"]').click()
  return page.getByRole('region', { name: 'Google account' })
}

/** Clicks the connect button and consents; resolves once the UI shows the account connected. */
async function connect(h, card) {
  const before = (await h.openedUrls()).length
  await card.getByRole('button', { name: 'Connect Google Account' }).click()
  await playGoogleConsent(h, before)
  await card.getByText('Connected').waitFor()
}

test('Settings → Google: connect, then disconnect back to the connect state', () =>
  withGoogle({}, async ({ h, page }) => {
    const card = await settingsGoogle(page)
    await connect(h, card)
    assert.equal(await h.call('GoogleAPI', 'GoogleAuthStatus'), true)
    await card.getByRole('button', { name: 'Disconnect' }).click()
    await card.getByRole('button', { name: 'Connect Google Account' }).waitFor()
    assert.equal(await h.call('GoogleAPI', 'GoogleAuthStatus'), false)
  }))

test('Account with Google documents: connect, then log out', () =>
  withGoogle({ 'zedizedu-docs-provider': 'google' }, async ({ h, page }) => {
    await page.locator('button.account').click()
    const card = page.getByRole('region', { name: 'Google' })
    await connect(h, card)
    await card.getByRole('button', { name: 'Log Out' }).click()
    await card.getByRole('button', { name: 'Connect Google Account' }).waitFor()
  }))

test('signed in, a view whose family is not bound shows its unavailable text', () =>
  withGoogle({}, async ({ h, page }) => {
    await connect(h, await settingsGoogle(page))
    await page.locator('[data-testid="nav-calendar"]').click()
    await page.getByText('google calendar is unavailable in this session').first().waitFor()
    assert.equal(await page.getByRole('button', { name: 'Connect Google Account' }).count(), 0)
  }))
