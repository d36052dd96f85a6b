// The Smart home panel of Automations & Sync against the real back end and
// the connectors' fake: Home Connect with a token, Home Assistant through
// the browser sign-in (the test plays the browser), a check of the
// appliances that opens its two notes, the panel with the switch off, and
// each section back to its form after Disconnect. CTest runs this file
// (tests/e2e/synchub.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { playHomeAssistantSignIn, smartHomeSeed } from '../../tests/e2e/smarthome_fixture.mjs'

let browser
before(async () => {
  browser = await launchChromium()
})
after(async () => {
  await browser?.close()
})

test('connect, check the appliances, open the notes, switch off, disconnect', async () => {
  const h = await startBrowserHost({ keyring: true, synchub: smartHomeSeed() })
  try {
    const dir = path.join(h.home, '.config', 'zariva-zedizedu')
    const switchTo = (on) => writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ smartHome: { enabled: on } }))
    mkdirSync(dir, { recursive: true })
    switchTo(true)
    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zariva-synchub-starter-dismissed': '1' } })
    const openPanel = async () => {
      await page.locator('[data-testid="nav-sync"]').click()
      await page.locator('[data-app="smart-home"]').getByRole('button', { name: 'Set up' }).click()
      return page.getByRole('region', { name: 'Smart home' })
    }
    let panel = await openPanel()
    const hc = panel.locator('[data-connector="homeconnect"]')
    const ha = panel.locator('[data-connector="homeassistant"]')

    // A rejected token: the back end's words, verbatim.
    await hc.getByLabel('Home Connect access token').fill('hc-wrong')
    await hc.getByRole('button', { name: 'Connect', exact: true }).click()
    await hc.getByText('verify Home Connect account: home connect authentication rejected (HTTP 401)').waitFor()
    await hc.getByLabel('Home Connect access token').fill('hc-token-1')
    await hc.getByRole('button', { name: 'Connect', exact: true }).click()
    await hc.getByText('Connected · 2 appliances').waitFor()

    // Home Assistant through its own sign-in page.
    await ha.getByRole('textbox', { name: 'Home Assistant address' }).fill('https://hass.example.net')
    await ha.getByRole('button', { name: 'Sign in with the browser' }).click()
    await ha.getByText('Finish signing in on the page that opened in your browser.').waitFor()
    const signIn = await playHomeAssistantSignIn(h)
    assert.equal(signIn.status, 200)
    await ha.getByText('Home · https://hass.example.net').waitFor()

    // The check, with the notes' defaults as shown.
    assert.equal(await panel.getByRole('textbox', { name: 'Shopping note' }).inputValue(), 'Shopping List.md')
    assert.equal(await panel.getByRole('textbox', { name: 'Maintenance note' }).inputValue(), 'Home Maintenance.md')
    await panel.getByRole('button', { name: 'Check appliances now' }).click()
    await panel.getByText('Observed 2 · 1 added to shopping · 1 added to maintenance').waitFor()
    assert.equal(readFileSync(path.join(h.vaultDir, 'Shopping List.md'), 'utf8'), '# Shopping List\n\n- [ ] Dishwasher salt\n')
    assert.equal(readFileSync(path.join(h.vaultDir, 'Home Maintenance.md'), 'utf8'), '# Home Maintenance\n\n- [ ] Refill water tank — Kitchen\n')
    await panel.getByRole('button', { name: 'Open Shopping List.md' }).click()
    await page.locator('.cm-content').getByText('Dishwasher salt').waitFor()
    panel = await openPanel()
    await panel.getByRole('button', { name: 'Check appliances now' }).click()
    await panel.getByText('Observed 2 · 0 added to shopping · 0 added to maintenance').waitFor()
    await panel.getByRole('button', { name: 'Open Home Maintenance.md' }).click()
    await page.locator('.cm-content').getByText('Refill water tank — Kitchen').waitFor()

    // Switched off: the panel says so, and the connections still show.
    switchTo(false)
    await page.reload()
    panel = await openPanel()
    await panel.getByText('Smart home is turned off. Turn it on in Settings → Integrations.').waitFor()
    await panel.locator('[data-connector="homeconnect"]').getByText('Connected · 2 appliances').waitFor()
    await panel.getByRole('button', { name: 'Check appliances now' }).click()
    await panel.getByText('this integration is turned off (Settings → Integrations)').waitFor()

    // Disconnect returns each section to its form.
    await panel.locator('[data-connector="homeassistant"]').getByRole('button', { name: 'Disconnect' }).click()
    await panel.locator('[data-connector="homeassistant"]').getByRole('button', { name: 'Sign in with the browser' }).waitFor()
    await panel.locator('[data-connector="homeconnect"]').getByRole('button', { name: 'Disconnect' }).click()
    await panel.locator('[data-connector="homeconnect"]').getByLabel('Home Connect access token').waitFor()
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
