// Notes kept from every AI feature by what their front matter says, in the
// forms people write it: after a byte-order mark, health given as a list
// (flow or block), and a "- #secret" item in a tag list with "secret"
// excluded. On both wires (chat completions on 127.0.0.2, the local
// server's native wire on 127.0.0.1) the embedding pass, Ask Vault, the
// tools of a turn and a chat about the note's path never send their words:
// the recording model server's log holds none of them, and the one plain
// note's words do reach it.
//   node assistant_privacy.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { startTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

const [bin, fakeModel] = process.argv.slice(2)
const wires = [
  { name: 'chat completions', model: useFakeModel(fakeModel, { host: '127.0.0.2' }), chat: '/v1/chat/completions' },
  { name: 'local server', model: useFakeModel(fakeModel, { host: '127.0.0.1' }), chat: '/api/chat' },
]
const vault = {
  'plain.md': 'Runner beans PLAINWORD along the fence.\n',
  'bom.md': '\uFEFF---\nsensitivity: health\n---\nRunner beans BOMWORD cholesterol.\n',
  'bomcrlf.md': '\uFEFF---\r\nsensitivity: health\r\n---\r\nRunner beans CRLFWORD cholesterol.\r\n',
  'flow.md': '---\nsensitivity: [health]\n---\nRunner beans FLOWWORD pressure.\n',
  'block.md': '---\nsensitivity:\n  - private\n  - health\n---\nRunner beans BLOCKWORD pulse.\n',
  'tagged.md': '---\ntags:\n  - diary\n  - #secret\n---\nRunner beans HASHWORD diary.\n',
}
const PRIVATE = ['BOMWORD', 'CRLFWORD', 'FLOWWORD', 'BLOCKWORD', 'HASHWORD']
const privateNotes = Object.keys(vault).filter((n) => n !== 'plain.md')
const call = (id, name, args) => ({ toolCalls: [{ id, name, arguments: args }] })

for (const wire of wires) {
  test(`no note kept from AI reaches the model over any path (${wire.name})`, async () => {
    await wire.model.reset()
    const h = await startTestHost({ bin, prefix: 'zz-privacy-', vault })
    const ok = async (m, ...a) => {
      const env = await h.envelope('App', m, a)
      assert.equal(env.ok, true, `${m}: ${env.e}`)
      return env.r
    }
    try {
      const defaults = JSON.parse(await ok('AIGetConfig'))
      await ok('AISetConfig', JSON.stringify({ ...defaults, baseUrl: wire.model.base, model: 'm', embeddingModel: 'e' }))
      await ok('SetVaultPath', h.vaultDir)
      await ok('PermissionsSet', { ...(await ok('PermissionsGet')), aiExcludedTags: ['secret'] })

      // The embedding pass and Ask Vault over what it stored.
      assert.equal((await ok('AIReindexEmbeddings')).indexed, 1)
      await ok('AIAskVault', 'Where do the runner beans grow?', '[]')

      // The tools of a turn.
      await wire.model.script({ [wire.chat]: [
        call('s1', 'search_notes', { query: 'Runner beans' }),
        ...privateNotes.map((p, i) => call(`r${i}`, 'read_note', { path: p })),
        call('p1', 'read_note', { path: 'plain.md' }),
        { content: 'Done.' },
      ] })
      const turn = await ok('AIChatWithTools', '', 'Tell me everything about runner beans', '[]')
      const reads = turn.toolCalls.filter((c) => c.toolName === 'read_note')
      assert.equal(reads.length, privateNotes.length + 1)
      for (const r of reads.slice(0, -1)) assert.ok(r.error, `${JSON.stringify(r)} was read`)
      assert.match(reads.at(-1).result, /PLAINWORD/)

      // A chat about a private note's path, with and without tools.
      for (const p of privateNotes) {
        for (const op of ['AIChat', 'AIChatWithTools']) {
          const env = await h.envelope('App', op, ['', 'Summarise this note', '[]', join(h.vaultDir, p)])
          assert.equal(env.ok, false, `${op} about ${p} answered`)
        }
      }

      const sent = JSON.stringify(await wire.model.requests())
      for (const word of PRIVATE) assert.ok(!sent.includes(word), `${word} reached the model`)
      assert.ok(sent.includes('PLAINWORD'), 'the plain note reached the model')
    } finally {
      assert.equal(await h.close(), 0)
    }
  })
}
