// The Google account against the real back end and the fake Google server:
// each test starts the test host pointed at the fake (the token goes to the
// private credential store this file runs under, see tests/support/
// with-keyring), and the test plays the consenting browser while the UI
// waits for the sign-in. CTest runs this file (tests/e2e/CMakeLists.txt).
import { after, before, test } from 'node:test'
import { readFileSync } from 'node:fs'
import assert from 'node:assert/strict'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { playGoogleConsent, signInToGoogle } from '../../tests/e2e/testhost.mjs'

let browser
before(async () => (browser = await launchChromium()))
after(() => browser?.close())

const seed = { user: { id: '7', email: 'grace@example.com', name: 'Grace' } }

/**
 * Runs body on a fresh test host whose fake holds `google` (signed in
 * first with `signedIn`); the page stays clean and the host exits 0.
 */
async function withGoogle({ google = seed, storage = {}, signedIn = false }, body) {
  const h = await startBrowserHost({ google, keyring: 'shared' })
  try {
    if (signedIn) await signInToGoogle(h)
    const opened = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', ...storage } })
    await body({ h, page: opened.page })
    assert.deepEqual(await violations(opened.page), [])
    assert.deepEqual(opened.problems, [])
    await opened.context.close()
  } finally {
    // The file's tests share one credential store: a test that stopped
    // signed in must not start the next one signed in.
    await h.call('GoogleAPI', 'GoogleDisconnect').catch(() => {})
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
}

/** Signs the host in to the fake before the page opens, as a later run would start. */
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
  await card.getByText('Connected', { exact: true }).waitFor()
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
  withGoogle({ storage: { 'zedizedu-docs-provider': 'google' } }, async ({ h, page }) => {
    await page.locator('button.account').click()
    const card = page.getByRole('region', { name: 'Google' })
    await connect(h, card)
    await card.getByRole('button', { name: 'Log Out' }).click()
    await card.getByRole('button', { name: 'Connect Google Account' }).waitFor()
  }))

const tasksSeed = JSON.parse(readFileSync(new URL('../../tests/e2e/testdata/google_seed.json', import.meta.url), 'utf8'))

const withTasks = (body) => withGoogle({ google: tasksSeed, signedIn: true }, body)

const openTitles = ['Order winter tyres', 'Book the boiler service', 'Return the library books']
const rowTitles = (scope) => scope.locator('.task:not(.done) .kit-grow').allTextContents()
const fakeTasks = async (h, list = 'list-home') => (await h.google.state()).taskLists.find((l) => l.id === list).tasks

test('Tasks: the open tasks of the first list; quick add and completing reach the fake', () =>
  withTasks(async ({ h, page }) => {
    await page.locator('[data-testid="nav-tasks"]').click()
    const view = page.locator('[data-view="tasks"]')
    await view.getByText('Order winter tyres').waitFor()
    assert.deepEqual(await rowTitles(view), openTitles)
    assert.deepEqual(await view.getByRole('combobox', { name: 'Task list' }).locator('option').allTextContents(), ['Home', 'Work'])
    assert.equal(await view.getByText('Completed (1)').count(), 1)

    await view.getByRole('textbox', { name: 'Add task' }).fill('Buy stamps')
    await view.getByRole('textbox', { name: 'Add task' }).press('Enter')
    await view.locator('.task .kit-grow', { hasText: 'Buy stamps' }).waitFor()
    assert.ok((await fakeTasks(h)).some((t) => t.title === 'Buy stamps' && t.status === 'needsAction'))

    await view.getByRole('checkbox', { name: 'Complete Return the library books' }).check()
    await view.getByText('Completed (2)').waitFor()
    assert.ok(!(await rowTitles(view)).includes('Return the library books'))
    assert.equal((await fakeTasks(h)).find((t) => t.id === 't2').status, 'completed')
  }))

test('Tasks: with the tasks permission off, adding shows the gate text and changes nothing', () =>
  withTasks(async ({ h, page }) => {
    const permissions = await h.call('App', 'PermissionsGet')
    await h.call('App', 'PermissionsSet', { ...permissions, tasksWriteAllowed: false })
    await page.locator('[data-testid="nav-tasks"]').click()
    const view = page.locator('[data-view="tasks"]')
    await view.getByText('Order winter tyres').waitFor()
    await view.getByRole('textbox', { name: 'Add task' }).fill('Buy stamps')
    await view.getByRole('button', { name: 'Add task' }).click()
    await page.getByTestId('toast').filter({ hasText: 'cloud tasks write access is turned off (Settings → Permissions & Privacy)' }).first().waitFor()
    assert.equal((await fakeTasks(h)).length, 4)
  }))

test("Home: the My tasks card lists the open tasks", () =>
  withTasks(async ({ page }) => {
    await page.getByRole('button', { name: 'Home', exact: true }).click()
    const card = page.locator('[data-card="tasks"]')
    await card.getByText('Order winter tyres').waitFor()
    assert.deepEqual(await rowTitles(card), openTitles)
  }))

// Two calendars with today's meetings, in the page's local time.
function calendarSeed() {
  const d = new Date()
  const at = (h, m = 0) => new Date(d.getFullYear(), d.getMonth(), d.getDate(), h, m).toISOString()
  return {
    ...seed,
    calendars: [
      { id: 'primary', summary: 'Grace', primary: true, backgroundColor: '#2F6FEB', events: [{
        id: 'e1', summary: 'Team standup', start: { dateTime: at(9) }, end: { dateTime: at(9, 30) },
        attendees: [{ email: 'grace@example.com', self: true }, { email: 'bo@example.com', displayName: 'Bo' }, { email: 'cy@example.com' }],
      }] },
      { id: 'team@group.example.com', summary: 'Team', backgroundColor: '#1E8E3E', events: [
        { id: 'e2', summary: 'Design review', start: { dateTime: at(14) }, end: { dateTime: at(15) } },
      ] },
    ],
  }
}
// The meeting reminder would cover the details' buttons near a meeting's start.
const withCalendar = (body) =>
  withGoogle({ google: calendarSeed(), signedIn: true, storage: { 'zedizedu-meeting-reminders': 'off' } }, body)
const eventsOf = async (h, calendar) =>
  (await h.google.state()).calendars.find((c) => c.id === calendar).events.filter((e) => e.status !== 'cancelled')
const writersOf = async (h, title) => {
  const doc = (await h.google.state()).files.find((f) => f.name === title)
  return (doc?.permissions ?? []).filter((p) => p.role === 'writer').map((p) => p.emailAddress)
}

test('Calendar: the week shows both calendars; a new event reaches the fake; deleting names it and removes it', () =>
  withCalendar(async ({ h, page }) => {
    await page.locator('[data-testid="nav-calendar"]').click()
    const view = page.locator('[data-view="calendar"]')
    await view.getByRole('button', { name: /^Team standup/ }).waitFor()
    await view.getByRole('button', { name: /^Design review/ }).waitFor()
    for (const name of ['Grace', 'Team']) assert.equal(await view.getByRole('checkbox', { name }).isChecked(), true)

    await view.getByRole('button', { name: 'New event' }).click()
    const form = page.getByRole('dialog', { name: 'New event' })
    await form.getByRole('textbox', { name: 'Title' }).fill('Dentist')
    await form.getByRole('combobox', { name: 'Calendar' }).selectOption({ label: 'Team' })
    await form.getByRole('button', { name: 'Save' }).click()
    await view.getByRole('button', { name: /^Dentist/ }).click()
    assert.deepEqual((await eventsOf(h, 'team@group.example.com')).map((e) => e.summary), ['Design review', 'Dentist'])

    const details = view.getByRole('complementary', { name: 'Event details' })
    await details.getByRole('button', { name: 'Delete Event' }).click()
    const confirm = page.getByTestId('dialog')
    assert.match(await confirm.textContent(), /Delete “Dentist”\?/)
    await confirm.getByTestId('dialog-ok').click()
    await page.getByTestId('toast').filter({ hasText: 'Event deleted' }).first().waitFor()
    await page.waitForFunction(() => !document.querySelector('[data-view="calendar"]').innerText.includes('Dentist'))
    assert.deepEqual((await eventsOf(h, 'team@group.example.com')).map((e) => e.summary), ['Design review'])
  }))

test('Calendar: a meeting note is shared with the two guests after the question, then opened', () =>
  withCalendar(async ({ h, page }) => {
    await page.locator('[data-testid="nav-calendar"]').click()
    const view = page.locator('[data-view="calendar"]')
    await view.getByRole('button', { name: /^Team standup/ }).click()
    const details = view.getByRole('complementary', { name: 'Event details' })
    await h.queueDialogs(['Share'])
    const opened = (await h.openedUrls()).length
    await details.getByRole('button', { name: 'Create meeting note' }).click()
    let link
    for (let i = 0; i < 100 && !link; i++) {
      link = (await h.openedUrls()).slice(opened).find((u) => u.includes('/document/d/'))
      if (!link) await new Promise((r) => setTimeout(r, 50))
    }
    assert.ok(link, 'the Doc was opened')
    const question = (await h.shownDialogs()).filter((d) => d.kind === 'question').at(-1)
    assert.equal(question.title, 'Share “Team standup”?')
    assert.equal(question.message, 'bo@example.com, cy@example.com will be able to open it as Editor.')
    assert.deepEqual(question.buttons, ['Share', 'Cancel'])
    assert.deepEqual(await writersOf(h, 'Team standup'), ['bo@example.com', 'cy@example.com'])
  }))

test("Meeting: today's meetings are listed and one gets its notes doc", () =>
  withCalendar(async ({ h, page }) => {
    await page.getByRole('button', { name: 'Record a meeting' }).click()
    const view = page.locator('[data-view="meeting"]')
    await view.getByRole('button', { name: /Team standup/ }).waitFor()
    await view.getByRole('button', { name: /Design review/ }).waitFor()
    await view.getByRole('button', { name: /Team standup/ }).click()
    await view.getByText('3 guests: grace@example.com, Bo, cy@example.com').waitFor()
    await h.queueDialogs(['Share'])
    await view.getByRole('button', { name: 'Create notes doc' }).click()
    await page.getByTestId('toast').filter({ hasText: 'Notes doc created and shared with the guests' }).first().waitFor()
    await view.getByRole('button', { name: 'Open notes doc' }).waitFor()
    assert.deepEqual(await writersOf(h, 'Team standup'), ['bo@example.com', 'cy@example.com'])
  }))

test("Home: the calendar card shows today's events", () =>
  withCalendar(async ({ page }) => {
    await page.getByRole('button', { name: 'Home', exact: true }).click()
    const card = page.locator('[data-card="calendar"]')
    await card.getByText('Team standup').waitFor()
    await card.getByText('Design review').waitFor()
  }))

// Today's two meetings on Meet: one with a generated transcript, one without.
function meetSeed() {
  const s = calendarSeed()
  const [standup] = s.calendars[0].events
  const [review] = s.calendars[1].events
  standup.hangoutLink = 'https://meet.google.com/abc-defg-hij'
  review.hangoutLink = 'https://meet.google.com/xyz-wxyz-xyz'
  const r1 = 'conferenceRecords/r1'
  s.conferenceRecords = [
    { name: r1, meetingCode: 'abc-defg-hij', startTime: standup.start.dateTime,
      transcripts: [{ name: `${r1}/transcripts/t1`, state: 'FILE_GENERATED', endTime: standup.end.dateTime, entries: [
        { participant: `${r1}/participants/bo`, text: 'The release moves to Friday.', startTime: standup.start.dateTime },
        { participant: `${r1}/participants/cy`, text: 'I will tell the customers.', startTime: standup.end.dateTime },
      ] }],
      participants: [
        { name: `${r1}/participants/bo`, signedinUser: { displayName: 'Bo' } },
        { name: `${r1}/participants/cy`, signedinUser: { displayName: 'Cy' } },
      ] },
    { name: 'conferenceRecords/r2', meetingCode: 'xyz-wxyz-xyz', startTime: review.start.dateTime, transcripts: [], participants: [] },
  ]
  return s
}

test('Meeting: importing from Meet fills the transcript; a meeting without one says so', () =>
  withGoogle({ google: meetSeed(), signedIn: true, storage: { 'zedizedu-meeting-reminders': 'off' } }, async ({ h, page }) => {
    const integrations = JSON.parse(await h.call('App', 'IntegrationsGet'))
    await h.call('App', 'IntegrationsSet', JSON.stringify({ ...integrations, googleMeet: { enabled: true } }))
    await page.getByRole('button', { name: 'Record a meeting' }).click()
    const view = page.locator('[data-view="meeting"]')
    await view.getByRole('button', { name: /Team standup/ }).click()
    await view.getByRole('button', { name: 'Import from Meet' }).click()
    const transcript = view.getByRole('textbox', { name: 'Transcript' })
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Transcript"]')?.value.includes('Cy:'))
    assert.match(await transcript.inputValue(), /Bo: The release moves to Friday\.[\s\S]*Cy: I will tell the customers\./)

    await page.getByRole('button', { name: 'Other meetings' }).click()
    await view.getByRole('button', { name: /Design review/ }).click()
    await view.getByRole('button', { name: 'Import from Meet' }).click()
    await page.getByTestId('toast').filter({ hasText: 'no Meet transcript is available for this meeting yet' }).first().waitFor()
  }))
