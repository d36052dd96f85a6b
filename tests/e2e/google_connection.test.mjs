// The Google sign-in through the test host against the fake Google server,
// the token in a private credential store (run under with-keyring): the
// test plays the consenting browser; a second host on the same HOME and
// credential store sees the account; a disconnect ends it for both.
//   with-keyring node google_connection.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { closeAll } from './processes.mjs'
import { playGoogleConsent, startFakeGoogle, startTestHost } from './testhost.mjs'

const bin = process.argv[2]

test('connect, a second host, disconnect', async () => {
  const google = await startFakeGoogle({ seed: { user: { id: '42', email: 'ada@example.com', name: 'Ada' } } })
  const first = await startTestHost({ bin, google, keyring: 'shared', echoLog: true })
  let second
  try {
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthConfigured'), true)
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthStatus'), false)
    const connecting = first.call('GoogleAPI', 'GoogleConnect')
    await playGoogleConsent(first)
    assert.equal(await connecting, null)
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthStatus'), true)
    assert.deepEqual(await first.call('GoogleAPI', 'GoogleUserInfo'), { email: 'ada@example.com', name: 'Ada' })

    second = await startTestHost({ bin, google, home: first.home, keyring: 'shared', echoLog: true })
    assert.equal(await second.call('GoogleAPI', 'GoogleAuthStatus'), true)

    assert.equal(await second.call('GoogleAPI', 'GoogleDisconnect'), null)
    assert.equal(await second.call('GoogleAPI', 'GoogleAuthStatus'), false)
    assert.equal(await first.call('GoogleAPI', 'GoogleDisconnect'), null)
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthStatus'), false)
    await assert.rejects(first.call('GoogleAPI', 'GoogleUserInfo'), /./)
  } finally {
    await closeAll({ second, first, google })
  }
})

test('the Tasks calls the views make answer the records they read', async () => {
  const seed = JSON.parse(readFileSync(new URL('./testdata/google_seed.json', import.meta.url), 'utf8'))
  const host = await startTestHost({ bin, google: seed, keyring: 'shared', echoLog: true })
  try {
    const connecting = host.call('GoogleAPI', 'GoogleConnect')
    await playGoogleConsent(host)
    await connecting
    assert.deepEqual(await host.call('GoogleAPI', 'GoogleTasksListLists'), [
      { id: 'list-home', title: 'Home' },
      { id: 'list-work', title: 'Work' },
    ])
    const tasks = await host.call('GoogleAPI', 'GoogleTasksListTasks', 'list-home')
    assert.deepEqual(tasks.map((t) => [t.id, t.title, t.status, t.due ?? '']), [
      ['t1', 'Book the boiler service', 'needsAction', '2026-11-20T00:00:00.000Z'],
      ['t2', 'Return the library books', 'needsAction', ''],
      ['t3', 'Order winter tyres', 'needsAction', '2026-11-14T00:00:00.000Z'],
      ['t4', 'Pay the council tax', 'completed', ''],
    ])
    const created = await host.call('GoogleAPI', 'GoogleTasksCreateTask', 'list-work', { title: 'Send the invoice' })
    assert.equal(created.title, 'Send the invoice')
    assert.equal(created.status, 'needsAction')
    const done = await host.call('GoogleAPI', 'GoogleTasksCompleteTask', 'list-work', created.id)
    assert.equal(done.status, 'completed')
    assert.deepEqual(await host.call('GoogleAPI', 'GoogleTasksListTasks', 'list-empty').catch((e) => e.message),
      'google tasks: task list not found (it was deleted, or belongs to another Google account); do not retry with this list id')
  } finally {
    assert.equal(await host.close(), 0)
  }
})

test('the Calendar, Sheets and Slides calls the views make answer the records they read', async () => {
  const day = new Date()
  const at = (h, m = 0) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), h, m).toISOString()
  // The dates of today and tomorrow (noon keeps the day in most zones).
  const today = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 12).toISOString().slice(0, 10)
  const tomorrow = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1, 12).toISOString().slice(0, 10)
  const seed = {
    user: { id: '42', email: 'ada@example.com', name: 'Ada' },
    calendars: [
      { id: 'primary', summary: 'Ada', primary: true, backgroundColor: '#2F6FEB', events: [
        { id: 'e1', summary: 'Stand-up', start: { dateTime: at(9) }, end: { dateTime: at(9, 30) },
          attendees: [{ email: 'ada@example.com', self: true }, { email: 'bo@example.com', displayName: 'Bo' }] },
      ] },
      { id: 'team@group', summary: 'Team', events: [
        { id: 'e2', summary: 'Offsite', start: { date: today }, end: { date: tomorrow } },
      ] },
    ],
    connections: [{ names: [{ displayName: 'Cy' }], emailAddresses: [{ value: 'cy@example.com' }] }],
    spreadsheets: [{ spreadsheetId: 'sheet-1', properties: { title: 'Budget' },
      sheets: [{ properties: { title: 'Q1' }, values: [['Rent', 1200]] }, { properties: { title: 'Q2' } }] }],
    presentations: [{ presentationId: 'deck-1', title: 'Roadmap', slides: [{ objectId: 'g1' }, { objectId: 'g2' }] }],
  }
  const host = await startTestHost({ bin, google: seed, keyring: 'shared', echoLog: true })
  const google = (name, ...args) => host.call('GoogleAPI', name, ...args)
  try {
    const connecting = google('GoogleConnect')
    await playGoogleConsent(host)
    await connecting

    const calendars = await google('GoogleCalendarListCalendars')
    assert.deepEqual(calendars.map((c) => [c.id, c.summary, c.primary ?? false]),
      [['primary', 'Ada', true], ['team@group', 'Team', false]])
    assert.equal(calendars[0].backgroundColor, '#2F6FEB')
    // The views ask for a day or a week in UTC ("toISOString").
    const from = new Date(day.getFullYear(), day.getMonth(), day.getDate()).toISOString()
    const to = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).toISOString()
    const mine = await google('GoogleCalendarListEvents', 'primary', from, to)
    assert.deepEqual(mine.map((e) => [e.id, e.summary, e.start.dateTime]), [['e1', 'Stand-up', at(9)]])
    assert.deepEqual(mine[0].attendees.map((a) => a.email), ['ada@example.com', 'bo@example.com'])
    const team = await google('GoogleCalendarListEvents', 'team@group', from, to)
    assert.deepEqual(team.map((e) => [e.summary, e.start.date]), [['Offsite', today]])
    await assert.rejects(google('GoogleCalendarListEvents', 'primary', 'today', to), /^Error: invalid timeMin: /)

    const created = await google('GoogleCalendarCreateEvent', 'primary',
      { summary: 'Dentist', start: { dateTime: at(14) }, end: { dateTime: at(15) } })
    assert.equal(created.summary, 'Dentist')
    assert.ok(created.id)
    assert.equal(await google('GoogleCalendarDeleteEvent', 'primary', created.id), null)
    const left = (await host.google.state()).calendars[0].events.filter((e) => e.status !== 'cancelled')
    assert.deepEqual(left.map((e) => e.id), ['e1'])

    const suggestions = await google('GoogleCalendarListAttendeeSuggestions')
    assert.deepEqual(suggestions, [
      { email: 'bo@example.com', displayName: 'Bo', count: 1 },
      { email: 'cy@example.com', displayName: 'Cy', count: 0 },
    ])

    await host.queueDialogs(['Share'])
    const notes = await google('GoogleCalendarCreateNotesDoc', 'Stand-up', ['bo@example.com', ' ', 'cy@example.com'])
    assert.equal(notes.doc.title, 'Stand-up')
    assert.equal(notes.shareErrors, undefined)
    const shown = await host.shownDialogs()
    assert.equal(shown.at(-1).title, 'Share “Stand-up”?')
    assert.equal(shown.at(-1).message, 'bo@example.com, cy@example.com will be able to open it as Editor.')
    const file = (await host.google.state()).files.find((f) => f.id === notes.doc.id)
    assert.deepEqual(file.permissions.filter((p) => p.role === 'writer').map((p) => p.emailAddress),
      ['bo@example.com', 'cy@example.com'])
    await host.queueDialogs(['Cancel'])
    await assert.rejects(google('GoogleCalendarCreateNotesDoc', 'Retro', ['bo@example.com']), /sharing was cancelled/)

    assert.deepEqual(await google('GoogleSheetsPreview', 'sheet-1', ''),
      { title: 'Budget', sheetTitles: ['Q1', 'Q2'], activeSheet: 'Q1', rows: [['Rent', '1200']], truncated: false })
    const deck = await google('GoogleSlidesDeck', 'deck-1')
    assert.equal(deck.title, 'Roadmap')
    assert.deepEqual(deck.slides.map((s) => s.objectId), ['g1', 'g2'])
    assert.match(deck.slides[0].url, /^http:\/\/127\.0\.0\.1:\d+\/thumbnails\/deck-1\/g1\.png$/)
    await assert.rejects(google('GoogleSheetsPreview', 'missing', ''), /^Error: google sheets API returned HTTP 404/)
  } finally {
    assert.equal(await host.close(), 0)
  }
})
