// The Digest view in Chromium against the real back end, the fake Google
// server and the fake model server: "Generate now" fills the sections and
// the brief, "Export to _Daily Doc" links the Doc, and a digest made
// elsewhere (the scheduled run) reloads the view through "digest-updated".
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
    await page.locator('[data-testid="nav-digest"]').click()
    const view = page.locator('[data-view="digest"]')
    await view.getByRole('heading', { name: 'No digest yet', exact: true }).waitFor()

    await view.getByRole('button', { name: 'Generate now' }).click()
    await view.getByText('Water the plants before the stand-up, then call Ann.').waitFor()
    await view.getByText('Water the plants', { exact: true }).waitFor()
    await view.getByText('Stand-up', { exact: true }).waitFor()
    await view.getByText('Ann Lee.md · Ann').waitFor()
    await view.getByText('Changes show from the next digest on.').waitFor()

    await view.getByRole('button', { name: 'Export to _Daily Doc' }).click()
    const toast = page.getByTestId('toast').filter({ hasText: 'Digest written to the _Daily doc' })
    await toast.waitFor()
    // The link hands the Doc's page to the system's browser.
    const opened0 = (await h.openedUrls()).length
    await toast.getByRole('link', { name: 'Open' }).click()
    for (let i = 0; i < 50 && (await h.openedUrls()).length === opened0; i++) await new Promise((r) => setTimeout(r, 100))
    assert.match((await h.openedUrls()).at(-1), /^https:\/\/docs\.google\.com\/document\/d\/[^/]+\/edit$/)
    assert.equal((await h.google.state()).files.filter((f) => f.name === '_Daily').length, 1)

    // A digest made without the view (the scheduled run) shows on its event.
    await h.google.seed({ ...google, taskLists: [{ id: 'home', title: 'Home', tasks: [{ id: 't2', title: 'Book the dentist', status: 'needsAction', due: `${today}T00:00:00.000Z` }] }] })
    await call('DigestGenerate')
    await view.getByText('Book the dentist', { exact: true }).waitFor()
    await view.getByText('No notes changed since the last digest.').waitFor()

    assert.deepEqual(await violations(page), [])
    assert.deepEqual(opened.problems, [])
    await opened.context.close()
  } finally {
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
