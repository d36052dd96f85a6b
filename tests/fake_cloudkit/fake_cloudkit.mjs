// Starts the fake CloudKit (zedizedu-fake-cloudkit) for node and browser
// tests, with the port the program's sign-in callback listens on; hand it to
// a test host as startTestHost({ cloudkit: fake }), which also sets the
// container and the API token the fake accepts. playCloudKitSignIn plays
// the consenting browser for a sign-in the host started.
import assert from 'node:assert/strict'
import { createServer } from 'node:net'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { once } from '../e2e/processes.mjs'
import { startFrameFake } from '../support/fake_frame.mjs'

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
const defaultBin = () =>
  path.join(path.dirname(process.env.ZEDIZEDU_TESTHOST ?? path.join(root, 'build', 'dev', 'bin', 'zedizedu-testhost')), 'zedizedu-fake-cloudkit')

export const cloudKitContainer = 'iCloud.com.example.zedizedu'
export const cloudKitAPIToken = 'fake-cloudkit-api-token'

/** A loopback port nothing listens on now. */
export async function freePort() {
  const s = createServer()
  await new Promise((r) => s.listen(0, '127.0.0.1', r))
  const { port } = s.address()
  await new Promise((r) => s.close(r))
  return port
}

/**
 * Starts the fake on a free loopback port, seeded with `seed` (its state,
 * see tests/fake_cloudkit/fake_cloudkit.h) and the callback port.
 *   const ck = await startFakeCloudKit({ seed: { user: { userRecordName: '_ada' } } })
 *   ck.url, ck.callbackPort, await ck.seed(state), await ck.requests(), await ck.script(rule)
 */
export async function startFakeCloudKit({ bin = defaultBin(), seed = {}, callbackPort } = {}) {
  const { info, routes } = await startFrameFake(bin, [], 'fake CloudKit', ({ port }) => `http://127.0.0.1:${port}`)
  const url = `http://127.0.0.1:${info.port}`
  const port = callbackPort ?? (await freePort())
  const fake = { url, base: url, callbackPort: port, ...routes }
  fake.seed = (state) => routes.seed({ callbackPort: port, ...state })
  await fake.seed(seed)
  return fake
}

/**
 * Waits for the fake's sign-in page among the URLs the host handed to the
 * system (after the first `skip`), asks it and follows its redirect to the
 * host's callback; resolves to the callback's answer.
 */
export async function playCloudKitSignIn(host, fake, skip = 0) {
  for (let i = 0; i < 200; i++) {
    const signIn = (await host.openedUrls()).slice(skip).find((u) => u.startsWith(`${fake.url}/signin`))
    if (signIn) {
      const page = await once(signIn)
      assert.equal(page.status, 302, `the sign-in page answers ${page.status}`)
      const callback = await once(page.headers.location)
      assert.equal(callback.status, 200, `the sign-in's callback answers ${callback.status}: ${callback.text}`)
      return callback
    }
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error('the host opened no CloudKit sign-in page')
}
