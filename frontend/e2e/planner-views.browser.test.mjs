// Browser tests of the Home, Tasks, Calendar, Dashboards (with the daily
// digest's dashboard) and Meeting views over the sample-vault page: without
// a Google account they offer to connect one and show the back end's
// unavailable texts as they stand; with the sample's account (`google`) they
// show and change its calendars and tasks. Run with `npm run test:browser`.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { env, newPage, useBrowser } from './harness.mjs'

useBrowser()

const vault = '/home/ada/Notes'

// `stored`: local-storage entries the page starts with (kept, not cleared).
// `clock`: the time the page starts at (its clock then runs on).
async function open(query, stored = {}, clock) {
  const { page, problems, context } = await newPage()
  if (clock) await page.clock.install({ time: clock })
  const keep = Object.keys(stored).length > 0
  if (keep) await page.addInitScript((s) => Object.entries(s).forEach(([k, v]) => localStorage.setItem(k, v)), stored)
  await page.goto(`${env.sampleUrl}/dev/sample.html?empty&${keep ? 'keep&' : ''}${query}`)
  const id = new URLSearchParams(query).get('view')
  const view = page.locator(`[data-view="${id}"]`)
  await view.waitFor()
  await page.waitForFunction(() => !document.body.innerText.includes('Loading…'))
  return { page, view, problems, context }
}

const storage = (page, key) => page.evaluate((k) => localStorage.getItem(k), key)
const calls = (page, op) => page.evaluate((o) => window.sampleBackend.calls.filter((c) => c.op === o).map((c) => c.args), op)

describe('home', () => {
  test('offers to connect for tasks and calendar and shows the tags text verbatim', async () => {
    const { page, view, problems, context } = await open('view=home')
    assert.equal(await view.getByRole('button', { name: 'Connect Google Account' }).count(), 2)
    await view.getByRole('heading', { name: 'ListTags is unavailable in this session', exact: true }).waitFor()
    await view.getByText('Pick up where you left off. Everything stays on this computer.', { exact: true }).waitFor()
    const zedizedus = view.locator('[data-card="zedizedus"]')
    assert.deepEqual(await zedizedus.getByRole('listitem').allInnerTexts(), ['01_Projects\n2', '02_Areas\n2', 'attachments\n0', 'Journal\n2'])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('lists the tags again when shown again; a tag opens its notes in search', async () => {
    const { page, view, problems, context } = await open('view=home')
    await page.evaluate(() => (window.sampleBackend.tagsAvailable = true))
    await page.getByTestId('nav-tasks').click()
    await page.locator('[data-tour="sidebar-nav"] > button.item').first().click()
    const tags = view.locator('[data-card="tags"]')
    await tags.getByRole('button', { name: '#weekend 2' }).waitFor()
    await tags.getByRole('button', { name: '#journal 2' }).click()
    assert.equal(await page.getByTestId('search-input').inputValue(), '#journal')
    assert.deepEqual((await calls(page, 'SearchByTag'))[0], ['journal', 50])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('pins a note found by search and shows its plain first characters', async () => {
    const { page, view, problems, context } = await open('view=home')
    const card = view.locator('[data-card="pinned"]')
    await card.getByRole('textbox', { name: 'Search notes to pin' }).click()
    await card.getByText('GetPinnedNotes is unavailable in this session', { exact: true }).waitFor()
    await card.getByRole('textbox', { name: 'Search notes to pin' }).fill('south fence')
    await card.getByRole('button', { name: 'Garden plan' }).click()
    const excerpt = await card.getByTestId('pinned-excerpt').textContent()
    assert.equal(excerpt, 'Garden plan The beds by the south fence get the most sun, so the tomatoes go there this year. To do Order seed potatoes Fix the rain barrel tap Mulch the strawb')
    assert.deepEqual(JSON.parse(await storage(page, 'zariva-pinned-note')), { kind: 'local', path: `${vault}/01_Projects/Garden plan.md`, name: 'Garden plan', vault })
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('hides cards, resets the layout, and keeps the scratch pad per vault until the vault locks', async () => {
    const { page, view, problems, context } = await open('view=home&unlocked')
    await view.locator('[data-card="tags"]').getByRole('button', { name: 'Hide card' }).click()
    await view.locator('[data-card="recent"]').getByRole('button', { name: 'Hide card' }).click()
    assert.equal(await view.locator('[data-card="tags"]').count(), 0)
    assert.deepEqual(JSON.parse(await storage(page, 'zariva-home-hidden-widgets')), ['recent', 'tags'])
    await view.getByRole('button', { name: 'Customize' }).click()
    await view.getByRole('group', { name: 'Home cards' }).getByRole('checkbox', { name: 'Scratch pad' }).uncheck()
    assert.equal(await view.locator('[data-card="scratch"]').count(), 0)
    await view.getByRole('button', { name: 'Reset layout' }).click()
    await page.keyboard.press('Escape')
    assert.equal(await view.getByRole('group', { name: 'Home cards' }).count(), 0)
    await view.locator('[data-card="tags"]').waitFor()
    assert.equal(await storage(page, 'zariva-home-hidden-widgets'), null)
    await view.locator('[data-card="scratch"]').waitFor()

    const pad = view.getByRole('textbox', { name: 'Scratch pad' })
    await pad.fill('call the plumber')
    await view.getByRole('radio', { name: 'blue' }).click()
    assert.equal(await storage(page, `zariva-scratch-pad:${vault}`), 'call the plumber')
    assert.equal(await storage(page, 'zariva-scratch-pad-color'), 'blue')
    assert.equal(await view.locator('[data-card="scratch"]').getAttribute('data-tone'), 'blue')
    await page.getByTestId('vault-lock').click()
    await page.getByTestId('dialog-ok').click()
    await page.waitForFunction((k) => localStorage.getItem(k) === null, `zariva-scratch-pad:${vault}`)
    assert.equal(await pad.inputValue(), '')
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('with a Google account, pins a Google Doc found by search and shows its text', async () => {
    const { page, view, problems, context } = await open('view=home&google')
    const card = view.locator('[data-card="pinned"]')
    await card.getByRole('textbox', { name: 'Search notes to pin' }).fill('launch')
    await card.getByRole('button', { name: 'Launch plan' }).click()
    assert.equal(await card.getByTestId('pinned-excerpt').textContent(), 'Launch plan Ship on Friday, see the brief.')
    assert.deepEqual(JSON.parse(await storage(page, 'zariva-pinned-note')), { kind: 'gdoc', id: 'doc-plan', name: 'Launch plan' })
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('lists open tasks and today’s events of the connected account, and adds a task', async () => {
    const { page, view, problems, context } = await open('view=home&google')
    const tasks = view.locator('[data-card="tasks"]')
    await tasks.getByText('Book the venue').waitFor()
    assert.equal(await tasks.getByText('Order paper').count(), 0)
    await tasks.getByRole('textbox', { name: 'Add task' }).fill('Buy stamps')
    await tasks.getByRole('textbox', { name: 'Add task' }).press('Enter')
    await tasks.getByText('Buy stamps').waitFor()
    assert.deepEqual(await calls(page, 'GoogleTasksCreateTask'), [['list1', { title: 'Buy stamps' }]])
    const cal = view.locator('[data-card="calendar"]')
    assert.deepEqual((await cal.getByRole('listitem').allInnerTexts()).map((t) => t.split('\n').pop()), ['Team standup', 'Design review', 'Lunch with Bo'])
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('tasks', () => {
  test('completes a task, and connects Todoist in the connections dialog', async () => {
    const { page, view, problems, context } = await open('view=tasks&google')
    await view.getByRole('checkbox', { name: 'Complete Send the agenda' }).click()
    await view.getByRole('button', { name: 'Completed (2)' }).waitFor()
    assert.deepEqual(await calls(page, 'GoogleTasksCompleteTask'), [['list1', 't2']])
    await view.getByRole('button', { name: 'Open in Google Tasks' }).waitFor()
    await view.getByRole('button', { name: 'Connections' }).click()
    const dialog = page.getByRole('dialog', { name: 'Task sync connections' })
    await dialog.getByText('No task apps connected.').waitFor()
    await dialog.getByRole('textbox', { name: 'Todoist API token' }).fill('wrong')
    await dialog.getByRole('button', { name: 'Connect Todoist' }).click()
    await dialog.getByText('todoist rejected the API token (HTTP 401)').waitFor()
    await dialog.getByRole('textbox', { name: 'Todoist API token' }).fill('good-token')
    await dialog.getByRole('button', { name: 'Connect Todoist' }).click()
    await dialog.getByText('Todoist, list “Inbox”: 0 linked, 0 to import, 0 to send.').waitFor()
    await dialog.getByRole('button', { name: 'Confirm connection' }).click()
    await dialog.getByRole('list', { name: 'Connected task apps' }).getByText('Todoist').waitFor()
    await dialog.getByText(/^Last sync /).waitFor()
    await dialog.getByRole('button', { name: 'Sync now' }).click()
    await dialog.getByText('Last pass: 0 created, 0 updated, 0 linked, 0 deleted').waitFor()
    await dialog.getByRole('button', { name: 'Disconnect' }).click()
    await dialog.getByText('No task apps connected.').waitFor()
    await page.keyboard.press('Escape')
    assert.equal(await page.getByRole('dialog', { name: 'Task sync connections' }).count(), 0)
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('without an account offers to connect; connecting shows the back end’s answer', async () => {
    const { view, problems, context } = await open('view=tasks')
    await view.getByRole('button', { name: 'Connect Google Account' }).click()
    await view.getByRole('heading', { name: 'GoogleConnect is unavailable in this session', exact: true }).waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('calendar', () => {
  test('shows the week, the month with events across midnight, and filters', async () => {
    const { page, view, problems, context } = await open('view=calendar&google')
    await view.getByRole('button', { name: /^Team standup/ }).waitFor()
    // Overlapping events of a day sit side by side.
    const [review, lunch] = await Promise.all([/^Design review/, /^Lunch with Bo/].map((name) => view.getByRole('button', { name }).boundingBox()))
    assert.ok(review.x + review.width <= lunch.x, `${JSON.stringify(review)} ${JSON.stringify(lunch)}`)
    await view.getByRole('tab', { name: 'Month' }).click()
    // 22:00 to 01:00 the next day shows on both days; the two-day trip on both of its days.
    assert.equal(await view.getByRole('button', { name: /Release night/ }).count(), 2)
    assert.equal(await view.getByRole('button', { name: 'Trip to the coast' }).count(), 2)
    await view.getByRole('textbox', { name: 'Filter events' }).fill('review')
    assert.equal(await view.getByRole('button', { name: /Team standup/ }).count(), 0)
    await view.getByRole('button', { name: /Design review/ }).waitFor()
    await view.getByRole('checkbox', { name: 'Ada Lovelace' }).uncheck()
    assert.equal(await view.getByRole('button', { name: /Design review/ }).count(), 0)
    // Kept alive while hidden: the month and the filter are still there on return.
    await page.getByTestId('nav-tasks').click()
    await page.getByTestId('nav-calendar').click()
    assert.equal(await view.getByRole('tab', { name: 'Month' }).getAttribute('aria-selected'), 'true')
    assert.equal(await view.getByRole('textbox', { name: 'Filter events' }).inputValue(), 'review')
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('creates an event, links a vault note to it and deletes it after confirming with its title', async () => {
    // The new event starts soon after the wall clock's now, so the meeting
    // reminder would otherwise cover the details' buttons at some times of day.
    const { page, view, problems, context } = await open('view=calendar&google', { 'zedizedu-meeting-reminders': 'off' })
    await view.getByRole('button', { name: 'New event' }).click()
    const form = page.getByRole('dialog', { name: 'New event' })
    await form.getByRole('textbox', { name: 'Title' }).fill('Dentist')
    await form.getByRole('button', { name: 'Save' }).click()
    await view.getByRole('button', { name: /^Dentist/ }).click()
    const details = view.getByRole('complementary', { name: 'Event details' })
    await details.getByRole('button', { name: 'Link a note' }).click()
    await details.getByRole('textbox', { name: 'Find a note to link' }).fill('garden')
    await details.getByRole('button', { name: 'Garden plan' }).click()
    assert.deepEqual(JSON.parse(await storage(page, 'zariva.calendar.linkedLocalNotes')), { new1: [{ path: `${vault}/01_Projects/Garden plan.md`, title: 'Garden plan' }] })
    await details.getByRole('button', { name: 'Delete Event' }).click()
    const confirm = page.getByTestId('dialog')
    assert.equal(await confirm.getByRole('heading').textContent(), 'Delete Event')
    assert.match(await confirm.textContent(), /“Dentist”/)
    await confirm.getByTestId('dialog-ok').click()
    await page.waitForFunction(() => !document.querySelector('[data-view="calendar"]').innerText.includes('Dentist'))
    assert.deepEqual(await calls(page, 'GoogleCalendarDeleteEvent'), [['primary', 'new1']])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('without an account offers to connect', async () => {
    const { view, problems, context } = await open('view=calendar')
    await view.getByRole('button', { name: 'Connect Google Account' }).waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('digest', () => {
  const digestPath = `${vault}/Dashboards/Daily Digest.md`
  const weekly = { path: `${vault}/Dashboards/Weekly review.md`, title: 'Weekly review', modified: '2026-12-26T08:00:00Z' }
  const board = (title, text) => ({
    dashboard: { title, columns: 12, refreshSeconds: 0, widgets: [{ id: 'note', type: 'text', span: 12, rows: 1, props: { markdown: text } }], problems: [], loose: [] },
    widgets: [{ id: 'note', rows: [] }],
  })

  // The sidebar's Daily Digest entry over a vault with one other dashboard
  // (the digest is made by DashboardEnsureDailyDigest on the first click).
  async function openDigest() {
    const opened = await open('view=home')
    await opened.page.evaluate(({ weekly, results }) => {
      const b = window.sampleBackend
      b.dashboards = { list: [weekly], templates: [], suggestions: [] }
      for (const [path, result] of results) b.dashboardResults.set(path, result)
    }, { weekly, results: [[digestPath, board('Daily Digest', 'Your day at a glance')], [weekly.path, board('Weekly review', 'Looking back')]] })
    await opened.page.getByTestId('nav-digest').click()
    const view = opened.page.locator('[data-view="dashboards"]')
    await view.getByText('Your day at a glance').waitFor()
    return { ...opened, view }
  }

  test('the sidebar entry opens the daily digest dashboard without the switcher; the back button returns to the list', async () => {
    const { page, view, problems, context } = await openDigest()
    assert.equal(await view.getByRole('heading', { level: 1 }).textContent(), 'Daily Digest')
    assert.equal(await view.getByRole('tablist').count(), 0)
    assert.equal(await page.getByTestId('nav-digest').getAttribute('aria-current'), 'page')
    assert.equal(await page.getByTestId('nav-dashboards').getAttribute('aria-current'), null)
    assert.deepEqual(await calls(page, 'DashboardEnsureDailyDigest'), [[]])
    assert.equal(await page.locator('[data-view="digest"]').count(), 0)

    // The Dashboards entry shows the same dashboard among the others.
    await page.getByTestId('nav-dashboards').click()
    await view.getByRole('tab', { name: 'Daily Digest', selected: true }).waitFor()
    assert.equal(await page.getByTestId('nav-dashboards').getAttribute('aria-current'), 'page')
    await page.getByTestId('nav-digest').click()
    await page.waitForFunction(() => !document.querySelector('[data-view="dashboards"] [role="tablist"]'))

    await page.getByTestId('dashboards-back').click()
    await view.getByRole('button', { name: /^Weekly review Updated / }).waitFor()
    await view.getByRole('button', { name: /^Daily Digest/ }).waitFor()
    // Back on the list, the next click on the entry opens the digest again.
    await page.getByTestId('nav-digest').click()
    await view.getByText('Your day at a glance').waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('brief, schedule, settings, a new digest on refresh and the export, on the digest dashboard', async () => {
    const { page, view, problems, context } = await openDigest()
    const brief = view.getByRole('region', { name: 'Morning brief' })
    await brief.getByText('No brief yet.').waitFor()
    await brief.getByRole('button', { name: 'Not scheduled' }).waitFor()
    // No digest yet: nothing to export.
    await view.getByRole('button', { name: 'More options' }).click()
    await page.getByRole('menuitem', { name: 'Edit as text' }).waitFor()
    assert.equal(await page.getByRole('menuitem', { name: 'Export to _Daily Doc' }).count(), 0)
    await page.keyboard.press('Escape')

    // The settings save the sources and schedule into the AI settings.
    await brief.getByRole('button', { name: 'Settings' }).click()
    const settings = page.locator('.digest-panel')
    await settings.getByText('Every source is off until you turn it on', { exact: true }).waitFor()
    await settings.getByRole('checkbox', { name: "Today's calendar events" }).check()
    await settings.getByRole('combobox', { name: 'Schedule' }).selectOption('weekly')
    await settings.getByRole('combobox', { name: 'Weekday' }).selectOption('Monday')
    await settings.getByLabel('Time of day').fill('07:30')
    await settings.getByRole('button', { name: 'Save' }).click()
    await page.getByTestId('toast').filter({ hasText: 'Digest settings saved' }).waitFor()
    const [[sent]] = await calls(page, 'AISetConfig')
    // The whole record goes back, the other keys as they were.
    const record = JSON.parse(sent)
    assert.equal(record.baseUrl, 'http://localhost:11434')
    assert.equal(Object.keys(record).length, 21)
    assert.deepEqual(record, {
      ...record, digestSourceCalendar: true, digestSourceTasks: false, digestSourceNotes: false, digestAiBrief: false, digestAutoExport: false,
      digestCadence: 'weekly', digestHour: 7, digestMinute: 30, digestWeekday: 1,
    })
    await settings.getByRole('button', { name: 'Close digest settings' }).click()
    await brief.getByRole('button', { name: 'Monday 07:30' }).waitFor()

    // With a source on, Refresh also writes a new digest.
    await page.evaluate(() => {
      window.sampleBackend.nextDigest = {
        generatedAt: '2026-12-26T08:00:00+00:00', date: '2026-12-26', firstRun: false, aiBrief: 'Pay the rent first.',
        tasks: [{ title: 'Pay rent', listTitle: 'My Tasks', due: '2026-12-25', overdue: true }], events: [], changedNotes: [], followUps: [], sourceNotes: [],
      }
    })
    await view.getByRole('button', { name: 'Reload the cards and write a new digest' }).click()
    await brief.getByText('Pay the rent first.', { exact: true }).waitFor()
    assert.equal((await calls(page, 'DigestGenerate')).length, 1)

    // A digest made elsewhere (the scheduled run) shows on its event.
    await page.evaluate(() => {
      const b = window.sampleBackend
      b.digest = { ...b.digest, aiBrief: 'Call the plumber.' }
      b.emit('digest-updated')
    })
    await brief.getByText('Call the plumber.', { exact: true }).waitFor()

    await view.getByRole('button', { name: 'More options' }).click()
    await page.getByRole('menuitem', { name: 'Export to _Daily Doc' }).click()
    const toast = page.getByTestId('toast').filter({ hasText: 'Digest written to the _Daily doc' })
    await toast.getByRole('link', { name: 'Open' }).waitFor()
    assert.equal((await calls(page, 'DigestExportToDailyDoc')).length, 1)
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('dashboards and meeting', () => {
  test('dashboards show each listing’s text verbatim', async () => {
    const { view, problems, context } = await open('view=dashboards')
    for (const op of ['DashboardsList', 'DashboardTemplates', 'DashboardSuggestions']) await view.getByRole('heading', { name: `${op} is unavailable in this session`, exact: true }).waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('a meeting from today gets a notes doc; recording and summary show their texts verbatim', async () => {
    const { page, view, problems, context } = await open('view=meeting&google')
    await view.getByRole('button', { name: /Team standup/ }).click()
    await view.getByText('Recording the microphone and system audio needs macOS. Paste a transcript here instead.', { exact: true }).waitFor()
    assert.equal(await view.getByRole('button', { name: 'Record' }).count(), 0)
    await view.getByRole('button', { name: 'Create notes doc' }).click()
    await view.getByRole('button', { name: 'Open notes doc' }).waitFor()
    assert.deepEqual(await calls(page, 'GoogleCalendarCreateNotesDoc'), [['Team standup', ['bo@example.org']]])
    await view.getByRole('button', { name: 'Import from Meet' }).click()
    await page.getByRole('alert').getByText('transcript import (Google Meet) is unavailable in this session').waitFor()
    await view.getByRole('textbox', { name: 'Transcript' }).fill('We agreed to ship on Friday.')
    await view.getByRole('button', { name: 'Summarize' }).click()
    await page.getByRole('alert').getByText('AIMeetingInsights is unavailable in this session').waitFor()
    assert.deepEqual((await calls(page, 'AIMeetingInsights'))[0], ['We agreed to ship on Friday.', JSON.stringify([{ email: 'ada@example.org', name: '' }, { email: 'bo@example.org', name: 'Bo' }])])
    assert.deepEqual(problems.filter((p) => !/AIImportMeetTranscript|Google Meet|AIMeetingInsights/.test(p)), [])
    await context.close()
  })

  test('where capture works, a stopped recording is transcribed, and one outliving its meeting is offered to stop', async () => {
    const { page, view, problems, context } = await open('view=meeting&google&capture', {}, new Date(new Date().setHours(9, 45, 0, 0)))
    await view.getByRole('button', { name: /Team standup/ }).click()
    await view.getByRole('button', { name: 'Record' }).click()
    await view.getByRole('button', { name: 'Stop recording' }).click()
    const transcript = view.getByRole('textbox', { name: 'Transcript' })
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Transcript"]')?.value !== '')
    assert.equal(await transcript.inputValue(), 'Ada will send the draft by Friday.')
    assert.deepEqual(await calls(page, 'TranscribeAudioFile'), [['/config/zariva-zedizedu/recordings/20250102-090000-meeting.m4a', 'Team standup']])
    await view.getByRole('button', { name: 'Transcribe again' }).waitFor()

    // The standup ends at 10:00: the reminder offers to stop the recording still running.
    await view.getByRole('button', { name: 'Record' }).click()
    await view.getByRole('button', { name: 'Stop recording' }).waitFor()
    await page.clock.fastForward('20:00')
    const banner = page.getByTestId('recording-stop-banner')
    await banner.getByRole('button', { name: 'Stop recording' }).click()
    await view.getByRole('button', { name: 'Record' }).waitFor()
    assert.equal((await calls(page, 'MeetingCaptureStop')).length, 2)
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('kept alive and other providers', () => {
  test('dashboards list again when shown again, and a suggestion goes to the assistant', async () => {
    const { page, view, problems, context } = await open('view=dashboards')
    await view.getByRole('heading', { name: 'DashboardsList is unavailable in this session', exact: true }).waitFor()
    await page.evaluate(() => {
      window.sampleBackend.dashboards = {
        list: [{ path: '/home/ada/Notes/Dashboards/Weekly review.md', title: 'Weekly review', modified: '2026-12-26T08:00:00Z' }],
        templates: [{ id: 'daily-digest', title: 'Daily Digest', description: 'Your day at a glance', widgets: 4, category: 'knowledge' }],
        suggestions: [{ id: 'todo', title: 'To-do board', description: 'Open checklist items', icon: 'check', prompt: 'Build me a to-do board' }],
      }
    })
    await page.getByTestId('nav-tasks').click()
    await page.getByTestId('nav-dashboards').click()
    await view.getByRole('button', { name: /^Weekly review Updated / }).waitFor()
    await view.getByRole('button', { name: /To-do board/ }).click()
    await page.waitForFunction(() => window.sampleBackend.calls.some((c) => c.op.startsWith('AI') && JSON.stringify(c.args).includes('Build me a to-do board')))
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('with the iCloud provider and no iCloud account, connecting leads to the settings', async () => {
    const { page, problems, context } = await newPage()
    await page.addInitScript(() => localStorage.setItem('zedizedu-docs-provider', 'icloud'))
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&keep&view=calendar`)
    const view = page.locator('[data-view="calendar"]')
    await view.getByRole('button', { name: 'Connect iCloud Account' }).click()
    // Settings opens with the iCloud section asked for; its account is connected there.
    await page.locator('[data-view="settings"]').waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })
})
