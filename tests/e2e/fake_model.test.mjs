// The fake model server as a program: a script from its file, the control
// paths, the request log and the default answers.
//   node fake_model.test.mjs <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { useFakeModel } from './fakemodel.mjs'

const model = useFakeModel(process.argv[2], {
  host: '::1',
  script: {
    '/v1/chat/completions': [
      { content: null, toolCalls: [{ id: 'c1', name: 'read_note', arguments: { path: 'a.md' } }] },
      { status: 503, body: { error: { code: 'upstream_error' } }, delayMs: 20 },
    ],
  },
})

const post = (path, body, headers = {}) =>
  fetch(`${model.base}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  })
const chat = { model: 'm', messages: [{ role: 'user', content: 'tomato soup' }] }

test('scripted replies in order, then the default', async () => {
  assert.match(model.base, /^http:\/\/\[::1\]:\d+$/)
  let r = await (await post('/v1/chat/completions', chat, { Authorization: 'Bearer k' })).json()
  assert.deepEqual(r.choices[0].message, {
    role: 'assistant',
    content: null,
    tool_calls: [{ id: 'c1', type: 'function', function: { name: 'read_note', arguments: '{"path":"a.md"}' } }],
  })
  assert.equal(r.choices[0].finish_reason, 'tool_calls')
  const busy = await post('/v1/chat/completions', chat)
  assert.equal(busy.status, 503)
  assert.deepEqual(await busy.json(), { error: { code: 'upstream_error' } })
  r = await (await post('/v1/chat/completions', chat)).json()
  assert.equal(r.choices[0].message.content, 'fake reply: tomato soup')

  const log = await model.requests()
  assert.deepEqual(log.map((q) => q.path), ['/v1/chat/completions', '/v1/chat/completions', '/v1/chat/completions'])
  assert.equal(log[0].headers.authorization, 'Bearer k')
  assert.deepEqual(JSON.parse(log[0].body), chat)
  assert.ok(log[2].atMs - log[1].atMs >= 20)
})

test('control paths, embeddings and the local wire', async () => {
  await model.reset()
  await model.script({ '/api/chat': { always: { content: 'local', toolCalls: [{ name: 'x', arguments: { a: 1 } }] } } })
  for (let i = 0; i < 2; i++) {
    const r = await (await post('/api/chat', chat)).json()
    assert.deepEqual(r.message.tool_calls, [{ function: { name: 'x', arguments: { a: 1 } } }])
    assert.equal(r.done_reason, 'stop')
  }
  const a = (await (await post('/api/embeddings', { model: 'e', prompt: 'tomato soup' })).json()).embedding
  const b = (await (await post('/v1/embeddings', { model: 'e', input: 'soup of tomato' })).json()).data[0].embedding
  const c = (await (await post('/v1/embeddings', { model: 'e', input: 'quarterly tax' })).json()).data[0].embedding
  assert.equal(a.length, 768)
  const dot = (x, y) => x.reduce((s, v, i) => s + v * y[i], 0)
  assert.ok(Math.abs(dot(a, a) - 1) < 1e-5)
  assert.ok(dot(a, b) > dot(a, c), 'shared words are nearer')
  assert.deepEqual((await (await post('/api/show', { model: 'm' })).json()).capabilities, ['completion', 'tools'])
  assert.equal((await fetch(`${model.base}/nowhere`)).status, 404)
  const bad = await fetch(`${model.base}/__fake/script`, { method: 'POST', body: '{"/x": [1]}' })
  assert.equal(bad.status, 400)
  assert.deepEqual((await model.requests()).map((q) => q.path).slice(-3), ['/v1/embeddings', '/api/show', '/nowhere'])
})
