// The CloudKit sign-in through the test host against the fake CloudKit, the
// token in a private credential store (run under with-keyring): the test
// plays the consenting browser from the URL the host opened; a second host
// on the same HOME and credential store is signed in; a disconnect ends it.
//   with-keyring node cloudkit.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { closeAll } from './processes.mjs'
import { playCloudKitSignIn, startFakeCloudKit, startTestHost } from './testhost.mjs'

const bin = process.argv[2]

test('connect, the current user, a second host, disconnect', async () => {
  const cloudkit = await startFakeCloudKit({ seed: { user: { userRecordName: '_ada1234' } } })
  const first = await startTestHost({ bin, cloudkit, keyring: 'shared', echoLog: true })
  let second
  try {
    assert.equal(await first.call('App', 'ICloudAuthConfigured'), true)
    assert.equal(await first.call('App', 'ICloudAuthStatus'), false)
    await assert.rejects(first.call('App', 'ICloudAuthCurrentUser'), /re-authentication required/)
    const connecting = first.call('App', 'ICloudAuthConnect')
    const page = await playCloudKitSignIn(first, cloudkit)
    assert.match(page.text, /iCloud account connected/)
    assert.equal(await connecting, null)
    assert.equal(await first.call('App', 'ICloudAuthStatus'), true)
    assert.deepEqual(await first.call('App', 'ICloudAuthCurrentUser'), { userRecordName: '_ada1234' })
    // Both tokens went with the request; the probe carried the API token alone.
    const requests = await cloudkit.requests()
    assert.deepEqual(Object.keys(requests[0].query), ['ckAPIToken'])
    assert.deepEqual(Object.keys(requests.at(-1).query), ['ckAPIToken', 'ckWebAuthToken'])

    second = await startTestHost({ bin, cloudkit, home: first.home, keyring: 'shared', echoLog: true })
    assert.equal(await second.call('App', 'ICloudAuthStatus'), true)
    assert.equal(await second.call('App', 'ICloudAuthDisconnect'), null)
    assert.equal(await second.call('App', 'ICloudAuthStatus'), false)
    assert.equal(await first.call('App', 'ICloudAuthDisconnect'), null)
    assert.equal(await first.call('App', 'ICloudAuthStatus'), false)
  } finally {
    await closeAll({ second, first, cloudkit })
  }
})

test('without a container the sign-in says what to set', async () => {
  const host = await startTestHost({ bin, keyring: 'shared' })
  try {
    assert.equal(await host.call('App', 'ICloudAuthConfigured'), false)
    assert.equal(await host.call('App', 'ICloudAuthStatus'), false)
    await assert.rejects(host.call('App', 'ICloudAuthConnect'), /no CloudKit container configured: set ICLOUD_CLOUDKIT_CONTAINER/)
  } finally {
    await closeAll({ host })
  }
})
