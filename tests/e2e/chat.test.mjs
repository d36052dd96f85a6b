// The chat turns and writing actions through the test host against the fake
// model, on the chat-completions wire (127.0.0.2) and the local server's
// native wire (127.0.0.1): answers, a tool call that waits for the native
// consent dialog, the refusal the model then reads, and a note excluded from
// AI that never reaches the model. Then the calendar and contacts tools, and
// the Docs and Drive tools, in turns against the fake Google server, under a
// private credential store.
//   node chat.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { playGoogleConsent, startTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

const [bin, fakeModel] = process.argv.slice(2)
const wires = [
  { name: 'chat completions', model: useFakeModel(fakeModel, { host: '127.0.0.2' }), path: '/v1/chat/completions' },
  { name: 'local server', model: useFakeModel(fakeModel, { host: '127.0.0.1' }), path: '/api/chat' },
]
const vault = {
  'Inbox.md': '# Inbox\n\nCall the printer shop\n',
  'Private/plan.md': 'The surprise party is on Friday\n',
}

async function hostFor(model, options = {}) {
  const h = await startTestHost({ bin, prefix: 'zz-chat-', vault, ...options })
  const ok = async (m, ...a) => {
    const env = await h.envelope('App', m, a)
    assert.equal(env.ok, true, `${m}: ${env.e}`)
    return env.r
  }
  const defaults = JSON.parse(await ok('AIGetConfig'))
  await ok('AISetConfig', JSON.stringify({ ...defaults, baseUrl: model.base, model: 'chat-model' }))
  await ok('SetVaultPath', h.vaultDir)
  return { h, ok }
}

const chatRequests = async (model, path) => (await model.requests()).filter((r) => r.path === path).map((r) => JSON.parse(r.body))

for (const wire of wires) {
  describe(`chat on the ${wire.name} wire`, () => {
    test('plain and tool turns answer; a changing tool waits for the dialog; an excluded note is refused', async () => {
      const { model, path } = wire
      await model.reset()
      const { h, ok } = await hostFor(model)
      try {
        await model.script({ [path]: [{ content: 'It is about the printer.' }] })
        const note = join(h.vaultDir, 'Inbox.md')
        assert.equal(await ok('AIChat', vault['Inbox.md'], 'What is this?', '[]', note), 'It is about the printer.')
        let sent = await chatRequests(model, path)
        assert.equal(sent.length, 1)
        assert.deepEqual(sent[0].messages.map((m) => m.role), ['system', 'user', 'assistant', 'user'])
        assert.equal(sent[0].messages[1].content, `Here is my current note:\n\n${vault['Inbox.md']}`)

        // Yes: the tool runs and the note is created.
        const events = await h.listen()
        await h.queueDialogs([], { hold: true })
        const createCall = { toolCalls: [{ id: 'call_1', name: 'create_note', arguments: { path: 'Shop.md', content: 'x' } }] }
        await model.script({ [path]: [createCall, { content: 'Saved.' }, createCall, { content: 'Not saved.' }] })
        const approved = ok('AIChatWithTools', '', 'Save a note about the shop', '[]')
        await events.next('tool-confirm-request', 10000)
        await h.queueDialogs(['Yes'], { hold: false })
        const yes = await approved
        assert.equal(yes.text, 'Saved.')
        assert.match(yes.turnId, /^[0-9a-f]{32}$/)
        assert.equal(yes.toolCalls.length, 1)
        assert.equal(yes.toolCalls[0].toolName, 'create_note')
        assert.equal(yes.toolCalls[0].result, '{"path":"Shop.md","created":true}')
        assert.equal(yes.toolCalls[0].error ?? '', '')
        assert.equal(readFileSync(join(h.vaultDir, 'Shop.md'), 'utf8'), 'x')

        // No: the refusal is the call's error and the model's next request carries it.
        await h.queueDialogs(['No'])
        const no = await ok('AIChatWithTools', '', 'Save another', '[]')
        assert.equal(no.text, 'Not saved.')
        assert.match(no.toolCalls[0].error, /^tool call denied by the user/)
        sent = await chatRequests(model, path)
        const last = sent.at(-1).messages.at(-1)
        assert.equal(last.role, 'tool')
        assert.match(last.content, /tool call denied by the user/)
        const asked = await h.shownDialogs()
        assert.equal(asked.filter((d) => d.kind === 'question').length, 2)

        // The document passes answer; a turn that asks for one returns the tool's record.
        await model.script({ [path]: [
          { content: 'Revised words' }, { content: '```markdown\n# Formatted\n```' }, { content: '<section>Blocks</section>' },
          { toolCalls: [{ id: 'call_2', name: 'suggest_document_edits', arguments: { instruction: 'fix\nspelling' } }] },
          { content: 'Suggested edits will show.' },
        ] })
        assert.equal(await ok('AIReviseDocumentSection', 'fix', 'Teh words', note), 'Revised words')
        assert.equal(await ok('AIFormatDocumentSection', '', 'formatted', note), '# Formatted')
        assert.equal(await ok('AIFormatDocumentBlocks', 'tidy', '# Intro', 'blocks'), 'Blocks')
        const passTurn = await ok('AIChatWithTools', vault['Inbox.md'], 'Fix the spelling of my note', '[]', note)
        assert.deepEqual(passTurn.toolCalls.map((c) => [c.toolName, JSON.parse(c.result).instruction]), [['suggest_document_edits', 'fixspelling']])

        // Excluded by folder: refused with its path, nothing sent.
        await ok('PermissionsSet', { ...(await ok('PermissionsGet')), aiExcludedFolders: ['Private'] })
        const before = (await chatRequests(model, path)).length
        const privatePath = join(h.vaultDir, 'Private', 'plan.md')
        for (const op of ['AIChat', 'AIChatWithTools']) {
          const refused = await h.envelope('App', op, [vault['Private/plan.md'], 'Summarise', '[]', privatePath])
          assert.deepEqual(refused, { ok: false, e: 'note is excluded from AI features (Settings → Permissions & Privacy)' })
        }
        const action = await h.envelope('App', 'AIComplete', ['The surprise party', 'summary', privatePath])
        assert.equal(action.ok, false)
        assert.equal((await chatRequests(model, path)).length, before)
      } finally {
        assert.equal(await h.close(), 0)
      }
    })
  })
}

test('the calendar and contacts tools in a turn, and the Google write gate before any question', async () => {
  const { model, path } = wires[0]
  await model.reset()
  const seed = {
    user: { id: '42', email: 'ada@example.com', name: 'Ada' },
    calendars: [{ id: 'primary', summary: 'Ada', primary: true, events: [
      { id: 'ev1', summary: 'Dentist', start: { dateTime: '2026-12-28T09:00:00Z' }, end: { dateTime: '2026-12-28T10:00:00Z' } },
    ] }],
    connections: [{ resourceName: 'people/c1', names: [{ displayName: 'Grace Hopper' }], emailAddresses: [{ value: 'grace@example.com' }] }],
  }
  const { h, ok } = await hostFor(model, { google: seed, keyring: true })
  try {
    const connecting = h.call('GoogleAPI', 'GoogleConnect')
    await playGoogleConsent(h)
    await connecting
    const call = (name, args) => ({ toolCalls: [{ id: `call_${name}`, name, arguments: args }] })
    await model.script({ [path]: [
      call('list_calendar_events', { timeMin: '2026-12-28T00:00:00Z', timeMax: '2026-12-29T00:00:00Z' }),
      call('search_contacts', { query: 'grace' }),
      { content: 'You see the dentist; Grace is grace@example.com.' },
    ] })
    const read = await ok('AIChatWithTools', '', 'What is on tomorrow, and what is Grace\'s address?', '[]')
    assert.deepEqual(read.toolCalls.map((c) => [c.toolName, c.error ?? '']), [['list_calendar_events', ''], ['search_contacts', '']])
    assert.match(read.toolCalls[0].result, /Dentist/)
    assert.match(read.toolCalls[1].result, /grace@example\.com/)

    const create = call('create_calendar_event', { summary: 'Lunch', start: '2026-12-29T12:00:00Z', end: '2026-12-29T13:00:00Z' })
    // Consent asked: the event reaches the fake after Yes.
    await h.queueDialogs(['Yes'])
    await model.script({ [path]: [create, { content: 'Booked.' }] })
    const booked = await ok('AIChatWithTools', '', 'Book lunch tomorrow', '[]')
    assert.equal(booked.toolCalls[0].error ?? '', '')
    const inserts = async () => (await h.google.requests()).filter((r) => r.method === 'POST' && /\/calendars\/[^/]+\/events/.test(r.path)).length
    assert.equal(await inserts(), 1)
    const dialogs = (await h.shownDialogs()).filter((d) => d.kind === 'question').length

    // Google writes off: refused before any question; nothing reaches the fake.
    await ok('PermissionsSet', { ...(await ok('PermissionsGet')), googleWriteAllowed: false })
    await model.script({ [path]: [create, { content: 'Could not book.' }] })
    const gated = await ok('AIChatWithTools', '', 'Book lunch again', '[]')
    assert.equal(gated.toolCalls[0].error,
      'tool call denied by the user: google workspace write access is turned off (Settings → Permissions & Privacy)')
    assert.equal((await h.shownDialogs()).filter((d) => d.kind === 'question').length, dialogs)
    assert.equal(await inserts(), 1)
  } finally {
    assert.equal(await h.close(), 0)
  }
})

test('the Docs and Drive tools in a turn: encrypted notes stay out of search, a new Doc waits for consent and the write gate', async () => {
  const { model, path } = wires[0]
  await model.reset()
  const paragraph = (text) => ({ paragraph: { elements: [{ textRun: { content: text } }] } })
  const seed = {
    user: { id: '42', email: 'ada@example.com', name: 'Ada' },
    files: [
      { id: 'd1', name: 'Board minutes', mimeType: 'application/vnd.google-apps.document', parents: ['root'], modifiedTime: '2026-12-01T09:00:00Z' },
      { id: 'd2', name: 'Board budget', mimeType: 'application/vnd.google-apps.document', parents: ['root'], modifiedTime: '2026-11-01T09:00:00Z' },
      { id: 'n1', name: 'Board salaries.md', mimeType: 'text/plain', parents: ['root'], content: 'board', appProperties: { zarivaEncrypted: 'true' } },
    ],
    documents: [{ documentId: 'd1', revisionId: 'r1', body: { content: [paragraph('Agenda: the new roof\n')] } }],
  }
  const { h, ok } = await hostFor(model, { google: seed, keyring: true })
  try {
    const connecting = h.call('GoogleAPI', 'GoogleConnect')
    await playGoogleConsent(h)
    await connecting
    const call = (name, args) => ({ toolCalls: [{ id: `call_${name}`, name, arguments: args }] })
    await model.script({ [path]: [
      call('list_docs', {}), call('read_doc', { fileId: 'd1' }),
      call('search_drive_files', { query: 'board' }), call('list_drive_folders', {}),
      { content: 'The minutes are about the roof.' },
    ] })
    const read = await ok('AIChatWithTools', '', 'What do my board papers say?', '[]')
    assert.deepEqual(read.toolCalls.map((c) => [c.toolName, c.error ?? '']),
      [['list_docs', ''], ['read_doc', ''], ['search_drive_files', ''], ['list_drive_folders', '']])
    assert.deepEqual(JSON.parse(read.toolCalls[0].result).map((d) => d.title), ['Board minutes', 'Board budget'])
    assert.equal(read.toolCalls[1].result, 'Agenda: the new roof\n')
    assert.deepEqual(JSON.parse(read.toolCalls[2].result).files.map((f) => f.id).sort(), ['d1', 'd2'])
    assert.doesNotMatch(read.toolCalls[2].result, /salaries|n1/)
    assert.match(read.toolCalls[3].result, /Board salaries\.md/)

    const docs = async () => (await h.google.state()).documents.length
    const create = call('create_doc', { title: 'Roof plan', initialText: 'Get three quotes' })
    await h.queueDialogs(['No'])
    await model.script({ [path]: [create, { content: 'Not created.' }] })
    const refused = await ok('AIChatWithTools', '', 'Start a roof plan', '[]')
    assert.match(refused.toolCalls[0].error, /^tool call denied by the user/)
    assert.equal(await docs(), 1)
    await h.queueDialogs(['Yes'])
    await model.script({ [path]: [create, { content: 'Created.' }] })
    const created = await ok('AIChatWithTools', '', 'Start a roof plan', '[]')
    assert.equal(created.toolCalls[0].error ?? '', '')
    assert.equal(JSON.parse(created.toolCalls[0].result).title, 'Roof plan')
    assert.equal(await docs(), 2)
    const questions = (await h.shownDialogs()).filter((d) => d.kind === 'question')
    assert.deepEqual(questions.map((d) => d.title), ['Create the Google Doc “Roof plan”?', 'Create the Google Doc “Roof plan”?'])

    await ok('PermissionsSet', { ...(await ok('PermissionsGet')), googleWriteAllowed: false })
    await model.script({ [path]: [create, { content: 'Could not create.' }] })
    const gated = await ok('AIChatWithTools', '', 'Start it again', '[]')
    assert.equal(gated.toolCalls[0].error,
      'tool call denied by the user: google workspace write access is turned off (Settings → Permissions & Privacy)')
    assert.equal((await h.shownDialogs()).filter((d) => d.kind === 'question').length, 2)
    assert.equal(await docs(), 2)
  } finally {
    assert.equal(await h.close(), 0)
  }
})
