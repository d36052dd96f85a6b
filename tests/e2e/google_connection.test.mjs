// The Google sign-in through the test host against the fake Google server,
// the token in a private credential store (run under with-keyring): the
// test plays the consenting browser; a second host on the same HOME and
// credential store sees the account; a disconnect ends it for both.
//   with-keyring node google_connection.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { playGoogleConsent, startFakeGoogle, startTestHost } from './testhost.mjs'

const bin = process.argv[2]

test('connect, a second host, disconnect', async () => {
  const google = await startFakeGoogle({ seed: { user: { id: '42', email: 'ada@example.com', name: 'Ada' } } })
  const first = await startTestHost({ bin, google, echoLog: true })
  let second
  try {
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthConfigured'), true)
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthStatus'), false)
    const connecting = first.call('GoogleAPI', 'GoogleConnect')
    await playGoogleConsent(first)
    assert.equal(await connecting, null)
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthStatus'), true)
    assert.deepEqual(await first.call('GoogleAPI', 'GoogleUserInfo'), { email: 'ada@example.com', name: 'Ada' })

    second = await startTestHost({ bin, google, home: first.home, echoLog: true })
    assert.equal(await second.call('GoogleAPI', 'GoogleAuthStatus'), true)

    assert.equal(await second.call('GoogleAPI', 'GoogleDisconnect'), null)
    assert.equal(await second.call('GoogleAPI', 'GoogleAuthStatus'), false)
    assert.equal(await first.call('GoogleAPI', 'GoogleDisconnect'), null)
    assert.equal(await first.call('GoogleAPI', 'GoogleAuthStatus'), false)
    await assert.rejects(first.call('GoogleAPI', 'GoogleUserInfo'), /./)
  } finally {
    if (second) assert.equal(await second.close(), 0)
    assert.equal(await first.close(), 0)
    assert.equal(await google.close(), 0)
  }
})
