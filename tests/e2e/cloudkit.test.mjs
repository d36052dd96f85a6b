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

test('documents and folders: a folder, a document in it saved, listed, moved to the root, encrypted, read and deleted', async () => {
  const cloudkit = await startFakeCloudKit()
  const host = await startTestHost({ bin, cloudkit, keyring: 'shared', vault: { 'Welcome.md': 'hello' } })
  try {
    const connecting = host.call('App', 'ICloudAuthConnect')
    await playCloudKitSignIn(host, cloudkit)
    assert.equal(await connecting, null)
    await host.call('App', 'SetVaultPath', host.vaultDir)
    await host.call('App', 'SetupEncryptionPassphrase', 'a long enough passphrase')

    const folder = await host.call('App', 'ICloudDriveCreateFolder', 'Work', '')
    assert.deepEqual(await host.call('App', 'ICloudDriveListChildren', ''), [folder])
    const doc = await host.call('App', 'ICloudDocsCreate', 'Plan', folder.id)
    assert.equal(doc.folderId, folder.id)
    // The editor's tag goes with the save; the answer is the next one.
    const tag = await host.call('App', 'ICloudDocsUpdateContent', doc.id, '<p>Rent 900</p>', doc.recordChangeTag)
    assert.equal(typeof tag, 'string')
    assert.notEqual(tag, doc.recordChangeTag)
    await assert.rejects(host.call('App', 'ICloudDocsUpdateContent', doc.id, '<p>stale</p>', doc.recordChangeTag), /changed since it was last fetched/)
    const listed = await host.call('App', 'ICloudDocsList', folder.id)
    assert.deepEqual(listed.map((d) => [d.id, d.content, d.recordChangeTag]), [[doc.id, '<p>Rent 900</p>', tag]])

    const moved = await host.call('App', 'ICloudDocsMove', doc.id, '')
    assert.equal(moved.folderId, undefined)
    assert.deepEqual(await host.call('App', 'ICloudDocsList', folder.id), [])

    assert.equal(await host.call('App', 'EncryptICloudDoc', doc.id), null)
    assert.equal(await host.call('App', 'IsICloudDocEncrypted', doc.id), true)
    const record = (await cloudkit.state()).records.find((r) => r.recordName === doc.id)
    assert.match(record.fields.content.value, /^-----BEGIN PGP MESSAGE-----/)
    assert.equal((await host.call('App', 'ICloudDocsGet', doc.id)).content, '<p>Rent 900</p>')

    assert.equal(await host.call('App', 'ICloudDocsTrash', doc.id), null)
    assert.equal((await cloudkit.state()).records.some((r) => r.recordName === doc.id), false)
  } finally {
    await closeAll({ host, cloudkit })
  }
})
