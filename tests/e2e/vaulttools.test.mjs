// The assistant's vault and tag tools in whole turns through the test host
// against the fake model: a tag renamed across the vault by the two-call
// rename, each call after a Yes in the native dialog; an edit proposed by
// the model and applied by the user; and notes that must stay private
// never reaching the model, whatever the tools are asked.
//   node vaulttools.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

const [bin, fakeModel] = process.argv.slice(2)
const model = useFakeModel(fakeModel, { host: '127.0.0.2' })
const path = '/v1/chat/completions'
const vault = {
  'Projects/launch.md': '---\ntags: [plan]\n---\nThe rocket launch plan\n',
  'Projects/budget.md': '---\ntags: [plan, money]\n---\nThe rocket budget\n',
  'Inbox.md': '---\ntags: [plan]\n---\nCall the printer shop\n',
  'Private/diary.md': '---\ntags: [plan]\n---\nThe rocket diary entry\n',
  'Health/pulse.md': '---\nsensitivity: health\ntags: [plan]\n---\nThe rocket pulse reading\n',
  'sealed.md': '-----BEGIN PGP MESSAGE-----\n\nwcBMA rocket sealed\n-----END PGP MESSAGE-----\n',
}
const call = (id, name, args) => ({ toolCalls: [{ id, name, arguments: args }] })

async function hostWithVault() {
  await model.reset()
  const h = await startTestHost({ bin, prefix: 'zz-vaulttools-', vault })
  const ok = async (m, ...a) => {
    const env = await h.envelope('App', m, a)
    assert.equal(env.ok, true, `${m}: ${env.e}`)
    return env.r
  }
  const defaults = JSON.parse(await ok('AIGetConfig'))
  await ok('AISetConfig', JSON.stringify({ ...defaults, baseUrl: model.base, model: 'tools-model' }))
  await ok('SetVaultPath', h.vaultDir)
  await ok('PermissionsSet', { ...(await ok('PermissionsGet')), aiExcludedFolders: ['Private'] })
  // The index walk runs in the background.
  for (let i = 0; i < 100 && (await ok('SearchByTag', 'plan', 100)).length < 5; i++) await new Promise((r) => setTimeout(r, 100))
  return { h, ok }
}

test('a turn renames a tag across the vault with two consented calls', async () => {
  const { h, ok } = await hostWithVault()
  try {
    await model.script({ [path]: [
      call('c1', 'rename_tag', { oldTag: 'plan', newTag: 'roadmap' }),
      call('c2', 'rename_tag', { oldTag: 'plan', newTag: 'roadmap', confirmedNoteCount: 5, confirmationToken: '{{tool:confirmationToken}}' }),
      { content: 'Renamed.' },
    ] })
    await h.queueDialogs(['Yes', 'Yes'])
    const turn = await ok('AIChatWithTools', '', 'Rename my plan tag to roadmap', '[]')
    assert.equal(turn.text, 'Renamed.')
    assert.deepEqual(turn.toolCalls.map((c) => [c.toolName, c.error ?? '']), [['rename_tag', ''], ['rename_tag', '']])
    const counted = JSON.parse(turn.toolCalls[0].result)
    assert.equal(counted.reason, 'countOnly')
    assert.equal(counted.affectedNotes, 5)
    // The model hears of folders holding only notes it may see.
    assert.deepEqual(counted.folders, ['(vault root)', 'Projects'])
    assert.deepEqual(JSON.parse(turn.toolCalls[1].result), { updated: 5, skipped: 0 })
    for (const note of ['Projects/launch.md', 'Projects/budget.md', 'Inbox.md', 'Private/diary.md']) {
      assert.match(readFileSync(join(h.vaultDir, note), 'utf8'), /tags: \[roadmap/, note)
    }
    // Both calls were asked about in the native dialog, the second with the count on record.
    const questions = (await h.shownDialogs()).filter((d) => d.kind === 'question')
    assert.equal(questions.length, 2)
    assert.match(JSON.stringify(questions[0]), /only counts the notes/)
    assert.match(JSON.stringify(questions[1]), /counted 5 note\(s\) carrying \\"plan\\" in the folder\(s\) \(vault root\), Projects/)
  } finally {
    assert.equal(await h.close(), 0)
  }
})

test('a proposed edit is written only by ApplyChatNoteEdit', async () => {
  const { h, ok } = await hostWithVault()
  try {
    const note = join(h.vaultDir, 'Inbox.md')
    const next = '---\ntags: [plan]\n---\nCall the printer shop today\n'
    await model.script({ [path]: [call('c1', 'propose_note_edit', { path: note, newContent: next }), { content: 'Proposed.' }] })
    await h.queueDialogs(['Yes'])
    const turn = await ok('AIChatWithTools', '', 'Make the inbox urgent', '[]')
    const proposal = JSON.parse(turn.toolCalls[0].result)
    assert.deepEqual(proposal, { path: note, oldText: vault['Inbox.md'], newText: next })
    assert.equal(readFileSync(note, 'utf8'), vault['Inbox.md'])
    await ok('ApplyChatNoteEdit', proposal.path, proposal.oldText, proposal.newText)
    assert.equal(readFileSync(note, 'utf8'), next)
  } finally {
    assert.equal(await h.close(), 0)
  }
})

test('private notes never reach the model through the tools', async () => {
  const { h, ok } = await hostWithVault()
  try {
    const reads = ['Private/diary.md', 'Health/pulse.md', 'sealed.md'].map((p, i) => call(`r${i}`, 'read_note', { path: p }))
    await model.script({ [path]: [
      call('s1', 'search_notes', { query: 'rocket' }),
      call('t1', 'list_tags', {}),
      call('t2', 'search_notes_by_tag', { tag: 'plan' }),
      ...reads,
      { content: 'Done.' },
    ] })
    const turn = await ok('AIChatWithTools', '', 'Tell me everything about rockets', '[]')
    assert.equal(turn.toolCalls.length, 6)
    assert.deepEqual(turn.toolCalls.slice(3).map((c) => c.error), [
      'note is excluded from AI features (Settings → Permissions & Privacy)',
      'note carries sensitivity: health frontmatter; health data is excluded from AI and external tools (ADR 036)',
      'note is PGP-encrypted; encrypted notes are excluded from AI features (GN-288)',
    ])
    assert.match(turn.toolCalls[0].result, /launch plan/)
    const sent = JSON.stringify(await model.requests())
    // The paths appear in the model's own calls; the notes' words must not.
    for (const secret of ['diary entry', 'pulse reading', 'rocket sealed']) {
      assert.ok(!sent.includes(secret), `${secret} reached the model`)
    }
  } finally {
    assert.equal(await h.close(), 0)
  }
})
