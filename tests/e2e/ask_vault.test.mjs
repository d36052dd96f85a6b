// Ask Vault, meeting insights and the Meet import through the test host,
// with the fake model server as chat model and embedder: answers cite only
// notes that may reach a model (never a health, excluded or encrypted one,
// nor one excluded after it was indexed: the server's request log holds
// none of their words), insights come back as the parsed record, and the
// Meet import answers as it does without a connected Google account.
//   node ask_vault.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { useTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

const model = useFakeModel(process.argv[3], { host: '127.0.0.2' })
const host = useTestHost({ bin: process.argv[2], prefix: 'zz-ask-vault-' })
const ok = async (m, ...a) => {
  const env = await host.envelope('App', m, a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
const refused = async (m, ...a) => {
  const env = await host.envelope('App', m, a)
  assert.equal(env.ok, false, `${m} answered ${JSON.stringify(env.r)}`)
  return env.e
}

const NOTES = {
  'garden.md': 'Plant the runner beans along the garden fence in April.\n',
  'beans.md': '# Beans\n\nRunner beans climb the garden fence quickly.\n',
  'clinic.md': '---\nsensitivity: health\n---\nRunner beans and cholesterol results from the clinic.\n',
  'private/salary.md': 'Runner beans salary negotiation notes.\n',
  'locked.md': 'Runner beans behind the combination padlock.\n',
  'work/budget.md': 'Runner beans fence budget overrun.\n',
}
const PRIVATE_WORDS = ['cholesterol', 'salary', 'combination', 'overrun']

test('Ask Vault answers from notes that may reach the model, with citations', async () => {
  const defaults = JSON.parse(await ok('AIGetConfig'))
  await ok('AISetConfig', JSON.stringify({ ...defaults, baseUrl: model.base, model: 'chat', embeddingModel: 'garden-embed' }))
  const perms = await ok('PermissionsGet')
  await ok('PermissionsSet', { ...perms, aiExcludedFolders: ['private'] })
  const vault = join(host.home, 'vault')
  for (const [rel, text] of Object.entries(NOTES)) {
    mkdirSync(join(vault, rel, '..'), { recursive: true })
    writeFileSync(join(vault, rel), text)
  }
  await host.queueDialogs(['Open vault'])
  await ok('SetVaultPath', vault)
  // A model is saved, so the index is about to build on its own.
  assert.equal(await refused('AIAskVault', 'beans?', '[]'), 'Indexing your notes — answers will use them when it is done')
  assert.equal((await ok('AIReindexEmbeddings')).indexed, 4)
  assert.equal(await ok('SetupEncryptionPassphrase', 'correct horse battery staple'), null)
  assert.equal(await ok('EncryptNote', 'locked.md'), null)
  // Excluded after its last indexing pass: vetting drops it and its record.
  await ok('PermissionsSet', { ...perms, aiExcludedFolders: ['private', 'work'] })

  await model.reset()
  const history = JSON.stringify([{ role: 'user', content: 'hello' }, { role: 'assistant', content: 'hi' }])
  const answer = await ok('AIAskVault', 'Where do the runner beans grow?', history)
  assert.equal(answer.text, 'fake reply: Where do the runner beans grow?')
  assert.deepEqual(answer.citations.map((c) => c.name).sort(), ['beans.md', 'garden.md'])
  const beans = answer.citations.find((c) => c.name === 'beans.md')
  assert.equal(beans.heading, 'Beans')
  assert.equal(beans.path, join(vault, 'beans.md'))
  const sent = await model.requests()
  assert.deepEqual(sent.map((r) => r.path), ['/v1/embeddings', '/v1/chat/completions'])
  for (const r of sent) {
    for (const w of PRIVATE_WORDS) assert.ok(!r.body.includes(w), `${w} reached the model: ${r.body}`)
  }
  const messages = JSON.parse(sent[1].body).messages
  assert.deepEqual(messages.map((m) => m.role), ['system', 'user', 'assistant', 'user', 'assistant', 'user'])
  assert.match(messages[1].content, /### beans\.md › Beans\n# Beans\n\nRunner beans climb the garden fence quickly\.\n\n/)
  const store = readFileSync(join(vault, '.zedizedu', 'embeddings.json'), 'utf8')
  assert.ok(!store.includes('budget.md') && !store.includes('locked.md'), store)

  const scoped = await ok('AIAskVaultScoped', 'What climbs?', '', 'beans')
  assert.deepEqual(scoped.citations.map((c) => c.name), ['beans.md'])
  assert.equal(await refused('AIAskVaultScoped', 'What climbs?', '', 'ferry'), 'no indexed notes matched scope "ferry"')
  assert.equal(await refused('AIAskVault', '   ', ''), 'question is required')
})

test('meeting insights come back as the parsed record; the Meet import needs a connected account', async () => {
  await model.script({
    '/v1/chat/completions': [{
      content: 'Sure:\n```json\n{"summary": " We chose May. ", "decisions": ["Launch in May"], ' +
        '"actionItems": [{"title": "Send the plan", "owner": "Ada", "due": "next Friday"}], "keyInfo": []}\n```',
    }],
  })
  const insights = await ok('AIMeetingInsights', 'Ada: let us launch in May. I will send the plan.', '')
  assert.deepEqual(insights, {
    summary: 'We chose May.',
    decisions: ['Launch in May'],
    actionItems: [{ title: 'Send the plan', owner: 'Ada' }],
    keyInfo: null,
  })
  const sent = (await model.requests()).filter((r) => r.path === '/v1/chat/completions').at(-1)
  assert.match(JSON.parse(sent.body).messages[1].content, /^Transcript:\n\n<transcript>\nAda: let us launch in May\./)
  assert.equal(await refused('AIMeetingInsights', '  \n ', ''), 'empty transcript')

  const link = 'https://meet.google.com/abc-defg-hij'
  assert.equal(await refused('AIImportMeetTranscript', 'not a link'),
    'transcript import from Google Meet is off: this integration is turned off (Settings → Integrations)')
  const integrations = JSON.parse(await ok('IntegrationsGet'))
  await ok('IntegrationsSet', JSON.stringify({ ...integrations, googleMeet: { enabled: true } }))
  // Without a connected account the Meet client answers first.
  assert.match(await refused('AIImportMeetTranscript', link),
    /^failed to import the Meet transcript: google meet: no Google account connected/)
})
