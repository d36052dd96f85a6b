// The test host under the keyring wrapper: it serves, answers, and still
// exits 0 on SIGTERM, which reaches it through the wrapper.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { useTestHost } from './testhost.mjs'

const host = useTestHost({ bin: process.argv[2], prefix: 'zz-keyring-host-', keyring: true })

test('the test host serves under a private keyring', async () => {
  const r = await host.envelope('App', 'PermissionsGet', [])
  assert.equal(r.ok, true, JSON.stringify(r))
})
