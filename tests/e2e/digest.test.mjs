// The daily digest through the test host against the fake Google server and
// the fake model server: a vault whose docscache.json opens loaded, a
// generation before and after the sign-in (the note cache then rewritten
// from the fake, mode 0600), the brief, the event, and the export into
// "_Daily".
//   with-keyring node digest.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { playGoogleConsent, useTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

const pad = (n) => String(n).padStart(2, '0')
const now = new Date()
const day = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
const today = day(now)
const tomorrow = day(new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1))

const model = useFakeModel(process.argv[3], { host: '127.0.0.2' })
const cachedDoc = { fileId: 'old-doc', title: 'Cached plan', content: `---\nfollow_up: ${today}\n---\n`, modifiedTime: '2026-01-01T00:00:00Z' }
const host = useTestHost({
  bin: process.argv[2],
  prefix: 'zz-digest-',
  keyring: 'shared',
  vault: {
    'Clients/ann.md': `---\nfollow_up: ${today}\nstudent: Ann\n---\n- [ ] send the form\n`,
    '.zedizedu/docscache.json': JSON.stringify([cachedDoc], null, 2),
  },
  google: {
    user: { id: '7', email: 'ada@example.com', name: 'Ada' },
    taskLists: [{ id: 'home', title: 'Home', tasks: [{ id: 't1', title: 'Water the plants', status: 'needsAction', due: `${today}T00:00:00.000Z` }] }],
    calendars: [{ id: 'primary', summary: 'Ada', primary: true, events: [{ id: 'e1', summary: 'Stand-up', start: { date: today }, end: { date: tomorrow } }] }],
    files: [{
      id: 'doc-1', name: 'Meeting notes', mimeType: 'application/vnd.google-apps.document', modifiedTime: '2026-02-01T00:00:00Z',
      exports: { 'text/plain': 'Agenda: the garden.' },
    }],
  },
})

const call = async (o, m, ...a) => {
  const env = await host.envelope(o, m, a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}

test('the vault opens with its note cache, and a generation before the sign-in reads it', async () => {
  await call('App', 'SetVaultPath', host.vaultDir)
  const defaults = JSON.parse(await call('App', 'AIGetConfig'))
  await call('App', 'AISetConfig', JSON.stringify({
    ...defaults, baseUrl: model.base, model: 'chat',
    digestSourceTasks: true, digestSourceCalendar: true, digestSourceNotes: true, digestAiBrief: true,
  }))
  await model.script({ '/v1/chat/completions': { always: { content: 'Water the plants, then the stand-up.' } } })
  const d = await call('App', 'DigestGenerate')
  assert.deepEqual(d.followUps.map((f) => [f.name, f.student ?? '']), [['ann.md', 'Ann'], ['Cached plan', '']])
  assert.ok(d.sourceNotes.some((n) => n.startsWith('Google Tasks: ')), d.sourceNotes.join('\n'))
  assert.deepEqual(JSON.parse(readFileSync(join(host.vaultDir, '.zedizedu', 'docscache.json'), 'utf8')), [cachedDoc])
})

test('signed in, a generation reads the fake and rewrites the note cache', async () => {
  const connecting = host.call('GoogleAPI', 'GoogleConnect')
  await playGoogleConsent(host)
  await connecting
  const events = await host.listen()
  try {
    const d = await call('App', 'DigestGenerate')
    await events.next('digest-updated')
    assert.deepEqual(d.tasks, [{ title: 'Water the plants', listTitle: 'Home', due: today, overdue: false }])
    assert.deepEqual(d.events.map((e) => [e.summary, e.calendar, e.allDay]), [['Stand-up', 'Ada', true]])
    assert.deepEqual(d.followUps.map((f) => f.name), ['ann.md'])
    assert.equal(d.aiBrief, 'Water the plants, then the stand-up.')
    assert.deepEqual(d.sourceNotes, [])
    assert.deepEqual(await call('App', 'DigestGet'), d)
  } finally {
    events.close()
  }
  const file = join(host.vaultDir, '.zedizedu', 'docscache.json')
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')),
    [{ fileId: 'doc-1', title: 'Meeting notes', content: 'Agenda: the garden.', modifiedTime: '2026-02-01T00:00:00Z' }])
  assert.equal(statSync(file).mode & 0o777, 0o600)
  const brief = (await model.requests()).filter((r) => r.path === '/v1/chat/completions').at(-1)
  assert.match(JSON.parse(brief.body).messages[1].content, /Note follow-ups due:\n- ann\.md \(Ann\) \(due [0-9-]+\) \[1 open tasks\]\n/)
})

test('the export writes the rendered digest into _Daily', async () => {
  const doc = await call('App', 'DigestExportToDailyDoc')
  assert.equal(doc.title, '_Daily')
  assert.match(doc.webViewLink, /docs\.google\.com\/document\/d\//)
  const state = await host.google.state()
  const file = state.files.find((f) => f.name === '_Daily')
  assert.deepEqual(file.parents, ['root'])
  // The text the last batch sent to the Doc inserted.
  const body = state.batchUpdates.filter((b) => b.documentId === doc.id).at(-1).requests
    .map((r) => r.insertText?.text ?? '').join('')
  assert.ok(body.startsWith(`Zedizedu \u2014 Daily Digest ${today}\n\nMorning brief\nWater the plants, then the stand-up.\n`), body)
  assert.match(body, /- \(all day\) Stand-up\n/)
})
