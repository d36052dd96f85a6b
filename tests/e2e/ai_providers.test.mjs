// The provider operations through the test host under a private OS
// credential store: the catalog and the three sign-in accounts, a Google
// sign-in without a client in the build, one with a client whose callback
// is first visited with the wrong state (refused, the sign-in still waits)
// and then answered with the right one, and the models of a gateway connection
// on the fake model server with its key in the store.
//   node ai_providers.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { startTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

// 127.0.0.1: a gateway may be plain http to this computer only.
const model = useFakeModel(process.argv[3], { host: '127.0.0.1' })
const bin = process.argv[2]

async function withHost(env, body) {
  const host = await startTestHost({ bin, prefix: 'zz-ai-providers-', keyring: true, env })
  try {
    await body(host)
  } finally {
    assert.equal(await host.close(), 0)
  }
}

async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    const v = await check()
    if (v) return v
    await new Promise((r) => setTimeout(r, 100))
  }
  assert.fail(`not within 20 s: ${what}`)
}

test('the catalog, the accounts, no Google client, and a gateway connection listing its models', () =>
  withHost({ GOOGLE_OAUTH_CLIENT_ID: '', GOOGLE_OAUTH_CLIENT_SECRET: '', ZEDIZEDU_CHATGPT_SIGNIN: '' }, async (host) => {
    const catalog = await host.call('App', 'AIProviderCatalog')
    assert.deepEqual(catalog.map((r) => r.id), ['gemini', 'chatgpt', 'claude', 'kimi', 'ollama', 'rudezovizavuva'])
    assert.equal(catalog[1].signIn.available, false)
    assert.ok(!JSON.stringify(catalog).includes('apiKeyBaseURL'), 'the key connection stays in the back end')
    assert.deepEqual(await host.call('App', 'AIProviderAccounts'), [
      { provider: 'gemini', signedIn: false, account: '' },
      { provider: 'chatgpt', signedIn: false, account: '' },
      { provider: 'rudezovizavuva', signedIn: false, account: '' },
    ])
    const refused = await host.envelope('App', 'AIProviderSignIn', ['gemini'])
    assert.deepEqual(refused, { ok: false, e: 'this build has no Google sign-in client; use a Gemini API key instead' })
    assert.deepEqual(await host.openedUrls(), [])
    assert.equal((await host.envelope('App', 'AIProviderModels', [])).e, 'choose a provider first')

    const settings = JSON.parse(await host.call('App', 'AIGetConfig'))
    const gateway = { ...settings, provider: 'rudezovizavuva', authMethod: 'apiKey', apiKey: 'gw-key-1', rudezovizavuvaUrl: `${model.base}/`, model: '' }
    assert.equal(await host.call('App', 'AISetConfig', JSON.stringify(gateway)), null)
    assert.deepEqual(await host.call('App', 'AIProviderModels'), ['fake-model'])
    const asked = (await model.requests()).filter((r) => r.path === '/v1/models')
    assert.equal(asked.length, 1)
    assert.equal(asked[0].headers.authorization, 'Bearer gw-key-1')
  }))

test('a Google sign-in opens the browser; a callback with the wrong state leaves it waiting for the genuine one', () =>
  withHost({ GOOGLE_OAUTH_CLIENT_ID: 'fake-client.apps.example', GOOGLE_OAUTH_CLIENT_SECRET: 'fake-secret' }, async (host) => {
    const signIn = host.envelope('App', 'AIProviderSignIn', ['gemini'])
    const [opened] = await until(async () => {
      const urls = await host.openedUrls()
      return urls.length ? urls : null
    }, 'the authorize URL handed to the browser')
    const authorize = new URL(opened)
    assert.equal(authorize.searchParams.get('client_id'), 'fake-client.apps.example')
    assert.equal(authorize.searchParams.get('code_challenge_method'), 'S256')
    const redirect = new URL(authorize.searchParams.get('redirect_uri'))
    assert.equal(redirect.hostname, '127.0.0.1')

    // Any local program may find the port: its callback is refused and ends nothing.
    const genuine = new URL(redirect)
    redirect.search = new URLSearchParams({ state: 'not-the-state', code: 'c-1' }).toString()
    const page = await fetch(redirect)
    assert.equal(page.status, 400)
    // The genuine redirect (here the user declining) still reaches the sign-in.
    genuine.search = new URLSearchParams({ state: authorize.searchParams.get('state'), error: 'access_denied' }).toString()
    assert.equal((await fetch(genuine)).status, 400)
    const ended = await signIn
    assert.equal(ended.ok, false)
    assert.match(ended.e, /sign-in was cancelled or denied/)
    assert.equal((await host.call('App', 'AIProviderAccounts'))[0].signedIn, false)
    assert.ok(!host.log().includes('fake-secret'), 'no secret in the log')
  }))
