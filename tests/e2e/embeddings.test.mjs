// The embedding index, semantic search and related notes through the test
// host, with the fake model server as the custom server: what a pass
// embeds (never a health, excluded or encrypted note: the server's request
// log holds none of their words), the store file, and its pruning when a
// note is encrypted and locked and when a folder is deleted.
//   node embeddings.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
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
  while (progress.done < progress.total)
  assert.deepEqual(progress, { done: 7, total: 7 })
  events.close()

  const store = join(vault, '.zedizedu', 'embeddings.json')
  assert.equal(statSync(store).mode & 0o777, 0o600)
  const sent = (await model.requests()).filter((r) => r.path === '/v1/embeddings')
  assert.equal(sent.length, 5)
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
