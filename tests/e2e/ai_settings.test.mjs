// The AI settings through the test host, under a private OS credential
// store: a custom server on the fake model server, its key kept in the
// store and shown masked, the file's content and mode, a refusal, and
// auto-maintenance summarising a note through the real client.
//   node ai_settings.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { startTestHost, useTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

// 127.0.0.2: the chat-completions wire.
const model = useFakeModel(process.argv[3], {
  host: '127.0.0.2',
  script: { '/v1/chat/completions': { always: { content: '{"summary": "Tide tables for the harbour.", "tags": ["sea"]}' } } },
})
// Another server on a second port of the same loopback address, recording
// what it receives: only the port tells the two origins apart.
const other = useFakeModel(process.argv[3], { host: '127.0.0.2' })
const host = useTestHost({ bin: process.argv[2], prefix: 'zz-ai-settings-', keyring: true })
const file = () => join(host.home, '.config', 'zariva-zedizedu', 'ai_config.json')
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

test('a custom server with its key, masked, kept out of the file, and used', async () => {
  const defaults = JSON.parse(await ok('AIGetConfig'))
  assert.equal(defaults.baseUrl, 'http://localhost:11434')
  const record = { ...defaults, baseUrl: model.base, model: 'harbour-model', apiKey: 'sk-host-key', autoMaintain: true }
  assert.equal(await ok('AISetConfig', JSON.stringify(record)), null)

  const shown = JSON.parse(await ok('AIGetConfig'))
  assert.deepEqual(shown, { ...record, apiKey: '********' })
  const text = readFileSync(file(), 'utf8')
  assert.ok(!text.includes('sk-host-key'), text)
  assert.deepEqual(Object.keys(JSON.parse(text)), Object.keys(defaults))
  assert.equal(JSON.parse(text).apiKey, '')
  assert.equal(statSync(file()).mode & 0o777, 0o600)
  assert.equal(statSync(join(host.home, '.config', 'zariva-zedizedu')).mode & 0o777, 0o700)

  // A plain-http remote server is refused and changes nothing.
  const refused = await host.envelope('App', 'AISetConfig', [JSON.stringify({ ...shown, baseUrl: 'http://192.168.1.5:11434' })])
  assert.equal(refused.ok, false)
  assert.match(refused.e, /^provider URL "http:\/\/192\.168\.1\.5:11434" uses plain http to a remote host/)
  assert.deepEqual(JSON.parse(await ok('AIGetConfig')), shown)

  // The masked key keeps the stored one: auto-maintenance sends it.
  assert.equal(await ok('AISetConfig', JSON.stringify(shown)), null)
  const vault = join(host.home, 'vault')
  mkdirSync(vault)
  await host.queueDialogs(['Open vault'])
  await ok('SetVaultPath', vault)
  writeFileSync(join(vault, 'tides.md'), 'High water at six, low water at noon.\n')
  await until(() => readFileSync(join(vault, 'tides.md'), 'utf8').includes('summary: Tide tables for the harbour.'), 'the summary')
  const asked = (await model.requests()).filter((r) => r.path === '/v1/chat/completions')
  assert.equal(asked.length, 1)
  assert.equal(asked[0].headers.authorization, 'Bearer sk-host-key')
  assert.equal(JSON.parse(asked[0].body).model, 'harbour-model')
})

test('without a credential store: keys cannot be saved, everything else can', async () => {
  const bare = await startTestHost({ bin: process.argv[2], prefix: 'zz-ai-nokeyring-' })
  try {
    const call = (m, ...a) => bare.envelope('App', m, a)
    const defaults = JSON.parse((await call('AIGetConfig')).r)
    assert.deepEqual(await call('AISetConfig', JSON.stringify({ ...defaults, digestCadence: 'daily', digestHour: 7 })), { ok: true, r: null })
    const keyed = await call('AISetConfig', JSON.stringify({ ...defaults, apiKey: 'sk-nowhere' }))
    assert.equal(keyed.ok, false)
    assert.match(keyed.e, /^can't save the API key: no OS keychain \(Secret Service\) is available/)
    // The refused set changed nothing in use either.
    assert.equal(JSON.parse((await call('AIGetConfig')).r).apiKey, '')
    const saved = JSON.parse(readFileSync(join(bare.home, '.config', 'zariva-zedizedu', 'ai_config.json'), 'utf8'))
    assert.equal(saved.digestHour, 7)
    assert.equal(saved.apiKey, '')
    assert.equal(JSON.parse((await call('AILoadConfig')).r).digestHour, 7)
  } finally {
    assert.equal(await bare.close(), 0)
  }
})

test('a stored key never follows the base URL to another server, and URLs in errors are redacted', async () => {
  const shown = JSON.parse(await ok('AIGetConfig'))
  assert.equal(shown.apiKey, '********')
  await model.reset()
  await other.reset()
  // The masked key with another origin is refused; the other server
  // receives nothing, and the key still goes to its own server only.
  const moved = await host.envelope('App', 'AISetConfig', [JSON.stringify({ ...shown, baseUrl: other.base })])
  assert.equal(moved.ok, false)
  assert.equal(moved.e.split(' (or clear')[0],
    `the stored API key was saved for ${model.base} -- enter the key for ${other.base}`)
  assert.deepEqual(JSON.parse(await ok('AIGetConfig')), shown)
  await ok('AIChat', '', 'hello', '[]')
  assert.equal((await model.requests()).at(-1).headers.authorization, 'Bearer sk-host-key')
  // Moved with the key cleared: the other server is asked without one.
  assert.equal(await ok('AISetConfig', JSON.stringify({ ...shown, baseUrl: other.base, apiKey: '' })), null)
  await ok('AIChat', '', 'hello', '[]')
  const asked = await other.requests()
  assert.ok(asked.length > 0)
  for (const r of asked) assert.equal(r.headers.authorization, undefined, JSON.stringify(r.headers))

  // A base URL carrying credentials: the error the UI shows keeps none.
  const leaky = 'http://me:pw-in-url@127.0.0.1:1/v1?key=sk-in-url&api_token=tk-in-url&model=m'
  assert.equal(await ok('AISetConfig', JSON.stringify({ ...shown, baseUrl: leaky, apiKey: '' })), null)
  const failed = await host.envelope('App', 'AIChat', ['', 'hello', '[]'])
  assert.equal(failed.ok, false)
  for (const secret of ['pw-in-url', 'sk-in-url', 'tk-in-url']) assert.ok(!failed.e.includes(secret), failed.e)
  assert.match(failed.e, /http:\/\/redacted@127\.0\.0\.1:1\/v1\?key=redacted&api_token=redacted&model=m/)
})
