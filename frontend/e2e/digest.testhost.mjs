// The daily digest in Chromium against the real back end, the fake Google
// server and the fake model server: the sidebar's entry opens the digest's
// dashboard without the switcher, Refresh writes a new digest with its
// brief, "Export to _Daily Doc" links the Doc, a digest made elsewhere (the
// scheduled run) reloads the brief through "digest-updated", and the back
// button leads to the list.
// CTest runs this file under with-keyring (tests/e2e/CMakeLists.txt).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { signInToGoogle } from '../../tests/e2e/testhost.mjs'
import { useFakeModel } from '../../tests/e2e/fakemodel.mjs'

const pad = (n) => String(n).padStart(2, '0')
const now = new Date()
const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`
const at = (h) => new Date(now.getFullYear(), now.getMonth(), now.getDate(), h).toISOString()

const model = useFakeModel(process.env.ZEDIZEDU_FAKE_MODEL, { host: '127.0.0.2' })
let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

const google = {
  user: { id: '7', email: 'ada@example.com', name: 'Ada' },
  taskLists: [{ id: 'home', title: 'Home', tasks: [{ id: 't1', title: 'Water the plants', status: 'needsAction', due: `${today}T00:00:00.000Z` }] }],
  calendars: [{ id: 'primary', summary: 'Ada', primary: true, events: [{ id: 'e1', summary: 'Stand-up', start: { dateTime: at(9) }, end: { dateTime: at(10) } }] }],
}
const vault = { 'Clients/Ann Lee.md': `---\nfollow_up: ${today}\nstudent: Ann\n---\n- [ ] send the form\n` }

test('generate, export and reload on digest-updated', async () => {
  const h = await startBrowserHost({ google, vault, keyring: 'shared' })
  try {
    const call = async (m, ...a) => {
      const env = await h.envelope('App', m, a)
      assert.equal(env.ok, true, `${m}: ${env.e}`)
      return env.r
    }
    await call('SetVaultPath', h.vaultDir)
    const defaults = JSON.parse(await call('AIGetConfig'))
    await call('AISetConfig', JSON.stringify({
      ...defaults, baseUrl: model.base, model: 'chat',
      digestSourceTasks: true, digestSourceCalendar: true, digestSourceNotes: true, digestAiBrief: true,
    }))
    await model.script({ '/v1/chat/completions': { always: { content: 'Water the plants before the stand-up, then call Ann.' } } })
    await signInToGoogle(h)

    const opened = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
    const { page } = opened
    await opened.eventsConnected
    await page.getByTestId('nav-digest').click()
    const view = page.locator('[data-view="dashboards"]')
    // The vault had no digest dashboard: the entry made it from its template.
    await view.getByRole('heading', { level: 1, name: 'Daily Digest' }).waitFor()
    assert.equal(await view.getByRole('tablist').count(), 0)
    await view.locator('.widget').first().waitFor()
    const brief = view.getByRole('region', { name: 'Morning brief' })
    await brief.getByText('No brief yet.').waitFor()
    await brief.getByRole('button', { name: 'Not scheduled' }).waitFor()

    await view.getByRole('button', { name: 'Reload the cards and write a new digest' }).click()
    await brief.getByText('Water the plants before the stand-up, then call Ann.').waitFor()
    const stored = await call('DigestGet')
    assert.deepEqual(stored.tasks.map((t) => t.title), ['Water the plants'])
    assert.deepEqual(stored.events.map((e) => e.summary), ['Stand-up'])

    await view.getByRole('button', { name: 'More options' }).click()
    await page.getByRole('menuitem', { name: 'Export to _Daily Doc' }).click()
    const toast = page.getByTestId('toast').filter({ hasText: 'Digest written to the _Daily doc' })
    await toast.waitFor()
    // The link hands the Doc's page to the system's browser.
    const opened0 = (await h.openedUrls()).length
    await toast.getByRole('link', { name: 'Open' }).click()
    for (let i = 0; i < 50 && (await h.openedUrls()).length === opened0; i++) await new Promise((r) => setTimeout(r, 100))
    assert.match((await h.openedUrls()).at(-1), /^https:\/\/docs\.google\.com\/document\/d\/[^/]+\/edit$/)
    assert.equal((await h.google.state()).files.filter((f) => f.name === '_Daily').length, 1)

    // A digest made without the page (the scheduled run) shows on its event.
    await model.script({ '/v1/chat/completions': { always: { content: 'Book the dentist today.' } } })
    await call('DigestGenerate')
    await brief.getByText('Book the dentist today.').waitFor()

    await page.getByTestId('dashboards-back').click()
    await view.getByRole('button', { name: /^Daily Digest Updated / }).waitFor()

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(opened.problems, [])
    await opened.context.close()
  } finally {
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
