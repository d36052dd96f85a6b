// The embedding index, semantic search and related notes through the test
// host, with the fake model server as the custom server: what a pass
// embeds (never a health, excluded or encrypted note, a note in the trash or
// a file outside the vault: the server's request log holds none of their
// words), the store file, and its pruning when a note is encrypted and
// locked, when a folder is deleted, and of records an older pass made of
// what is no note.
//   node embeddings.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { useTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

// 127.0.0.2: the chat-completions wire, embeddings at /v1/embeddings.
const model = useFakeModel(process.argv[3], { host: '127.0.0.2' })
const host = useTestHost({ bin: process.argv[2], prefix: 'zz-embeddings-' })
const ok = async (m, ...a) => {
  const env = await host.envelope('App', m, a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}

async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return
    await new Promise((r) => setTimeout(r, 100))
  }
  assert.fail(`not within 20 s: ${what}`)
}

const NOTES = {
  'garden.md': 'Plant the beans along the garden fence in April.\n',
  'beans.md': '---\ntags: [food]\n---\n# Beans\n\nRunner beans climb the garden fence quickly.\n',
  'harbour.md': 'The ferry leaves the harbour at dawn.\n',
  'clinic.md': '---\nsensitivity: Health\n---\nCholesterol results from the clinic.\n',
  'private/salary.md': 'Quarterly salary negotiation notes.\n',
  'trip/day1.md': 'Hiking to the glacier lake.\n',
  'trip/day2.md': 'Glacier lake kayaking.\n',
}
const PRIVATE_WORDS = ['Cholesterol', 'salary', 'clinic']

test('a pass, semantic search, related notes, and pruning on encryption, lock and delete', async () => {
  const defaults = JSON.parse(await ok('AIGetConfig'))
  await ok('AISetConfig', JSON.stringify({ ...defaults, baseUrl: model.base, model: 'chat', embeddingModel: 'harbour-embed' }))
  const perms = await ok('PermissionsGet')
  await ok('PermissionsSet', { ...perms, aiExcludedFolders: ['private'] })
  const vault = join(host.home, 'vault')
  for (const [rel, text] of Object.entries(NOTES)) {
    mkdirSync(join(vault, rel, '..'), { recursive: true })
    writeFileSync(join(vault, rel), text)
  }
  await host.queueDialogs(['Open vault'])
  await ok('SetVaultPath', vault)
  const events = await host.listen()

  assert.deepEqual(await ok('AIEmbeddingsStatus'), { indexed: 0, total: 7, pendingMigration: 0 })
  assert.deepEqual(await ok('AIReindexEmbeddings'), { indexed: 5, total: 7, pendingMigration: 0 })
  assert.deepEqual(await ok('AIEmbeddingsStatus'), { indexed: 5, total: 7, pendingMigration: 0 })
  let progress
  do progress = (await events.next('embeddings-progress'))[0]
  while (progress.running)
  assert.deepEqual(progress, { done: 7, total: 7, running: false })
  events.close()

  const store = join(vault, '.zedizedu', 'embeddings.json')
  assert.equal(statSync(store).mode & 0o777, 0o600)
  const sent = (await model.requests()).filter((r) => r.path === '/v1/embeddings')
  // The five notes' chunks go to the model together, in one request.
  assert.equal(sent.length, 1)
  assert.equal(sent.flatMap((r) => JSON.parse(r.body).input).length, 5)
  for (const r of sent) {
    assert.equal(JSON.parse(r.body).model, 'harbour-embed')
    for (const w of PRIVATE_WORDS) assert.ok(!r.body.includes(w), `${w} reached the model: ${r.body}`)
  }

  // Semantic search embeds the query and answers one chunk per note.
  await model.reset()
  assert.deepEqual(await ok('AISemanticSearch', '   ', 0), [])
  assert.equal((await model.requests()).length, 0)
  const found = await ok('AISemanticSearch', 'beans garden fence', 0)
  assert.deepEqual(found.slice(0, 2).map((h) => h.name).sort(), ['beans.md', 'garden.md'])
  assert.equal(new Set(found.map((h) => h.path)).size, found.length)
  const beans = found.find((h) => h.name === 'beans.md')
  assert.equal(beans.heading, 'Beans')
  assert.equal(beans.snippet, 'Runner beans climb the garden fence quickly.')

  // Related notes come from the stored record, never the note itself.
  await model.reset()
  const related = await ok('AIRelatedNotes', 'garden.md', 0)
  assert.equal(related[0].name, 'beans.md')
  assert.ok(!related.some((h) => h.name === 'garden.md'))
  assert.equal((await model.requests()).length, 0)
  const refused = await host.envelope('App', 'AIRelatedNotes', ['clinic.md', 0])
  assert.equal(refused.e, 'health notes are excluded from AI features')

  // A note encrypted while unlocked leaves the store file at once; locking
  // keeps it out.
  assert.equal(await ok('SetupEncryptionPassphrase', 'correct horse battery staple'), null)
  assert.equal(await ok('EncryptNote', 'beans.md'), null)
  assert.ok(!readFileSync(store, 'utf8').includes('beans.md'))
  assert.equal(await ok('LockVault'), null)
  assert.ok(!readFileSync(store, 'utf8').includes('beans.md'))
  const again = await host.envelope('App', 'AIRelatedNotes', ['beans.md', 0])
  assert.equal(again.e, 'encrypted notes are excluded from AI features')

  // A deleted folder's records go with it.
  assert.equal(await ok('Delete', 'trip'), null)
  assert.deepEqual(await ok('AIEmbeddingsStatus'), { indexed: 2, total: 5, pendingMigration: 0 })
  await until(() => !readFileSync(store, 'utf8').includes('glacier') && !readFileSync(store, 'utf8').includes('trip'), 'the store written without the folder')
})

// A deleted note waits in the UI's trash, and a link pulls a file from outside
// into the vault: neither is a note of the vault. A store made by an earlier
// pass that followed links and read the trash loses their records on the
// next pass, and nothing of theirs reaches the model or an answer again.
test('the trash and a link to a file outside never reach the model, and an old store loses their records', async () => {
  const defaults = JSON.parse(await ok('AIGetConfig'))
  await ok('AISetConfig', JSON.stringify({ ...defaults, baseUrl: model.base, model: 'chat', embeddingModel: 'harbour-embed' }))
  const perms = await ok('PermissionsGet')
  await ok('PermissionsSet', { ...perms, aiExcludedFolders: [] })
  const vault = join(host.home, 'walked')
  const outside = join(host.home, 'outside')
  const TRASHED = 'The harbour pension plan, deleted last week.'
  const OUTSIDE = 'The harbour mortgage papers, kept outside the vault.'
  const trashed = join(vault, '.zariva-trash', '1700000000000-Trashed.md')
  mkdirSync(join(vault, '.zariva-trash'), { recursive: true })
  mkdirSync(outside, { recursive: true })
  writeFileSync(join(vault, 'Plain.md'), 'The harbour ferry timetable.\n')
  writeFileSync(trashed, `${TRASHED}\n`)
  writeFileSync(join(outside, 'secret.md'), `${OUTSIDE}\n`)
  symlinkSync(join(outside, 'secret.md'), join(vault, 'Link.md'))

  // The store as such a pass left it, with the model's own vectors.
  const vector = async (text) => {
    const r = await fetch(`${model.base}/v1/embeddings`, { method: 'POST', body: JSON.stringify({ model: 'harbour-embed', input: text }) })
    return (await r.json()).data[0].embedding
  }
  const record = async (path, text) => ({
    path, hash: 'a'.repeat(64), model: 'harbour-embed',
    chunks: [{ index: 0, content: text, startLine: 1, endLine: 1, vector: await vector(text) }],
  })
  mkdirSync(join(vault, '.zedizedu'), { recursive: true })
  const store = join(vault, '.zedizedu', 'embeddings.json')
  writeFileSync(store, JSON.stringify([await record(join(vault, 'Link.md'), OUTSIDE), await record(trashed, TRASHED)]))
  await model.reset()

  await host.queueDialogs(['Open vault'])
  await ok('SetVaultPath', vault)
  // Until the next pass the old store still answers with them.
  const before = await ok('AISemanticSearch', TRASHED, 0)
  assert.ok(before.some((h) => h.path === trashed), JSON.stringify(before))
  assert.deepEqual(await ok('AIEmbeddingsStatus'), { indexed: 2, total: 1, pendingMigration: 0 })

  // No word of either reaches the model, neither in the pass nor in an
  // answer; the words the user types are the user's own.
  const unheard = async () => {
    for (const r of await model.requests()) {
      for (const w of ['pension', 'deleted last week', 'mortgage', 'kept outside the vault']) {
        assert.ok(!r.body.includes(w), `${w} reached the model: ${r.body}`)
      }
    }
    await model.reset()
  }
  await model.reset()
  assert.deepEqual(await ok('AIReindexEmbeddings'), { indexed: 1, total: 1, pendingMigration: 0 })
  await unheard()
  const file = readFileSync(store, 'utf8')
  for (const gone of ['Link.md', 'Trashed', 'pension', 'mortgage']) assert.ok(!file.includes(gone), `${gone} stayed in the store`)

  for (const q of [TRASHED, OUTSIDE]) {
    const found = await ok('AISemanticSearch', q, 0)
    assert.deepEqual(found.map((h) => h.name), ['Plain.md'])
  }
  await model.reset()
  const answer = await ok('AIAskVault', 'What does the harbour say?', '[]')
  assert.deepEqual(answer.citations.map((c) => c.name), ['Plain.md'])
  await unheard()
})
