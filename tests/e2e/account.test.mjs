// The maker's account and hosted AI through the test host, against the fake
// gateway, in the credential store of this test's own session (CTest runs
// this file under tests/support/with-keyring): register, confirm the code,
// prove the address again, provision, and find the hosted-AI key in the
// store and nowhere in the files.
//   with-keyring node account.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { startTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

const gateway = useFakeModel(process.argv[3], { host: '127.0.0.2', gateway: true })

test('register, confirm, provision: the settings point at the gateway with the key in the store', async () => {
  const host = await startTestHost({ bin: process.argv[2], prefix: 'zz-account-', keyring: 'shared', echoLog: true, env: { ZARIVA_GATEWAY_URL: gateway.base } })
  try {
    const ok = async (m, ...a) => {
      const env = await host.envelope('App', m, a)
      assert.equal(env.ok, true, `${m}: ${env.e}`)
      return env.r
    }
    assert.equal(await ok('ZarivaAuthRegisterEmail', ' Ada@Example.org ', 'correct horse', 'Ada', false), null)
    assert.deepEqual(await ok('ZarivaAuthStatus'), {
      authenticated: false, provider: '', email: '', fullName: '', emailVerified: false, newsletterSubscribed: false,
      pendingVerificationEmail: 'ada@example.org',
    })
    const verified = await ok('ZarivaAuthVerifyEmail', 'ada@example.org', '123456')
    assert.equal(verified.authenticated, true)
    assert.deepEqual(await ok('ZarivaAuthStatus'), {
      authenticated: true, provider: 'email', email: 'ada@example.org', fullName: 'Ada', emailVerified: true,
      newsletterSubscribed: false, pendingVerificationEmail: '',
    })

    assert.equal(await ok('ZarivaEmailProofStart'), null)
    assert.equal(await ok('ZarivaEmailProofVerify', '123456'), null)
    assert.equal(await ok('ZarivaAIProvision'), null)
    const settings = JSON.parse(await ok('AIGetConfig'))
    assert.equal(settings.baseUrl, gateway.base)
    assert.equal(settings.model, 'llama3')
    assert.equal(settings.apiKey, '********')
    const key = execFileSync('secret-tool', ['lookup', 'service', 'zariva-zedizedu-ai-settings', 'account', 'apiKey'], { encoding: 'utf8' })
    assert.match(key, /^zrv_fake_\d+$/)

    const dir = join(host.home, '.config', 'zariva-zedizedu')
    for (const f of ['ai_config.json', 'account_auth.json', 'profile.json']) {
      assert.equal(statSync(join(dir, f)).mode & 0o777, 0o600, f)
      assert.ok(!readFileSync(join(dir, f), 'utf8').includes(key), f)
    }
    assert.equal(statSync(dir).mode & 0o777, 0o700)
    const sent = (await gateway.requests()).map((r) => r.path)
    assert.deepEqual(sent, ['/v1/auth/email/register', '/v1/auth/email/verify', '/v1/auth/email/start', '/v1/auth/email/verify', '/v1/account/provision'])
  } finally {
    assert.equal(await host.close(), 0)
  }
})
