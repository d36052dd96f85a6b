// Starts `zedizedu-testhost` for node tests: the end-to-end checks here, the
// UI's browser tests (frontend/e2e, through its harness) and the operations
// check. Each host gets a throw-away HOME (optionally with a default vault
// folder), prints its port and token, and must exit 0 on SIGTERM.
//   const h = await startTestHost({ bin, vault: { 'a.md': 'text' } })
//   await h.call('App', 'ReadFile', path)        → the result, or throws the error text
//   await h.envelope('App', 'ReadFile', [path])  → the reply envelope {ok, r | e}
//   await h.queueDialogs([answer]), await h.shownDialogs(), await h.close()
// or, for a whole test file, `const h = useTestHost({ bin: process.argv[2] })`.
// The executable comes from `bin`, else ZEDIZEDU_TESTHOST, else the dev build.
// Google tests pass `google` (a seed for a fake Google server started for the
// host, or one from startFakeGoogle) and run under tests/support/with-keyring,
// so the sign-in's token goes to a private credential store.
import assert from 'node:assert/strict'
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { after, before } from 'node:test'
import { once, spawnOwned } from './processes.mjs'
import { startFakeSyncHub } from '../fake_synchub/fake_synchub.mjs'
import { cloudKitAPIToken, cloudKitContainer } from '../fake_cloudkit/fake_cloudkit.mjs'
import { startFrameFake } from '../support/fake_frame.mjs'

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
export const defaultHostBin = path.join(root, 'build', 'dev', 'bin', 'zedizedu-testhost')
// The Todoist fake's own helper, here for the tests that take it from here.
export { startFakeTodoist } from '../fake_todoist/fake_todoist.mjs'
export { startFakeSyncHub } from '../fake_synchub/fake_synchub.mjs'
export { startFakeCloudKit, playCloudKitSignIn } from '../fake_cloudkit/fake_cloudkit.mjs'

export const defaultFakeGoogleBin = path.join(path.dirname(process.env.ZEDIZEDU_TESTHOST ?? defaultHostBin), 'zedizedu-fake-google')

/**
 * Starts zedizedu-fake-google on a free loopback port, seeded with `seed`
 * (its state, see tests/fake_google/fake_google.h). It is stopped by its
 * process id with `close()`, which must see it exit 0.
 *   const g = await startFakeGoogle({ seed: { taskLists: [...] } })
 *   g.base, await g.seed(state), await g.state(), await g.requests(), await g.script(rule)
 */
export async function startFakeGoogle({ bin = defaultFakeGoogleBin, seed } = {}) {
  const { info, routes } = await startFrameFake(bin, [], 'fake Google server', ({ port }) => `http://127.0.0.1:${port}`)
  const base = `http://127.0.0.1:${info.port}`
  /** The fake as a test peer of the host (`url`), with its control routes. */
  const fake = { base, url: base, ...routes }
  if (seed) await fake.seed(seed)
  return fake
}

/**
 * Plays the consenting browser for a sign-in the host started: waits for the
 * consent address among the URLs the host handed to the system (after the
 * first `skip` of them), asks the fake for it and follows its redirect to
 * the sign-in's loopback callback.
 */
export async function playGoogleConsent(host, skip = 0) {
  for (let i = 0; i < 200; i++) {
    const urls = (await host.openedUrls()).slice(skip)
    const consent = urls.find((u) => u.includes('/o/oauth2/auth?'))
    if (consent) {
      const page = await once(consent)
      assert.equal(page.status, 302, `the consent page answers ${page.status}`)
      const callback = await once(page.headers.location)
      assert.equal(callback.status, 200, `the sign-in's callback answers ${callback.status}`)
      return
    }
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error('the host opened no consent page')
}

/**
 * Signs the host in to the fake Google server: counts the pages it opened so
 * far, starts GoogleConnect and plays the consent page that call opens.
 */
export async function signInToGoogle(host) {
  const skip = (await host.openedUrls()).length
  const connecting = host.call('GoogleAPI', 'GoogleConnect')
  // A sign-in failing while the consent plays is reported once, below.
  connecting.catch(() => {})
  await playGoogleConsent(host, skip)
  await connecting
}

// Runs a command with a private, unlocked Secret Service.
export const withKeyring = path.join(root, 'tests', 'support', 'with-keyring')

/** Writes `{ "rel/path.md": "text", "folder/": null }` under dir. */
function writeTree(dir, files) {
  for (const [rel, content] of Object.entries(files)) {
    const target = path.join(dir, rel)
    if (rel.endsWith('/')) {
      mkdirSync(target, { recursive: true })
    } else {
      mkdirSync(path.dirname(target), { recursive: true })
      writeFileSync(target, content)
    }
  }
}

/**
 * Starts a test host. Options:
 *   bin      the test host executable
 *   prefix   the name prefix of the temporary HOME
 *   vault    the default vault folder ($HOME/Documents/zariva-notes): files as
 *            for writeTree, or a fixture folder to copy; none without it
 *   enforce  true: ZEDIZEDU_CSP_ENFORCE=1, false: unset; by default as in this
 *            process's environment (the page's policy is enforced either way)
 *   echoLog  true: the host's standard error also goes to this process's
 *            (it is always kept, see `log`, and shown when the host fails)
 *   home     an existing HOME to use (another host's); it is kept on close
 *   google   a fake Google server (from startFakeGoogle) to point the
 *            host's Google clients at, or a seed for one started with the
 *            host and stopped by its close; the test OAuth client is set
 *   keyring  true: the host runs under tests/support/with-keyring, with an OS
 *            credential store of its own; 'shared': the host uses this
 *            process's store (a test that runs under with-keyring itself and
 *            looks at the entries, or restarts a host on the same HOME);
 *            otherwise it has none
 *   todoist  a Todoist fake (from startFakeTodoist) that every connection
 *            to the Todoist API goes to (the peer "todoist")
 *   synchub  the fake of the sync hub connectors' services (the peer
 *            "synchub", port and CA): a fake from startFakeSyncHub, or true
 *            or a seed for one started with the host and stopped by its close
 *   cloudkit the fake CloudKit from startFakeCloudKit: CloudKit and the
 *            sign-in's callback port go there, with the container and API
 *            token it accepts in the environment
 *   peers    { name: peer } outside services sent to loopback fakes, each
 *            a fake with `url` (and `caFile` when it speaks TLS) or the
 *            text "URL[,CA]"; `google` and `todoist` above are two of them
 *   args     further command-line arguments of the host
 *   env      variables added to the host's environment
 */
export async function startTestHost({ bin, prefix = 'zz-host-', vault, enforce, echoLog = false, home: givenHome, google, todoist, synchub, cloudkit, peers = {}, args: extraArgs = [], keyring = false, env: extra = {} } = {}) {
  const exe = bin ?? process.env.ZEDIZEDU_TESTHOST ?? defaultHostBin
  const home = givenHome ?? mkdtempSync(path.join(tmpdir(), prefix))
  const vaultDir = path.join(home, 'Documents', 'zariva-notes')
  if (vault !== undefined && vault !== null) {
    mkdirSync(vaultDir, { recursive: true })
    if (typeof vault === 'string') cpSync(vault, vaultDir, { recursive: true })
    else writeTree(vaultDir, vault)
  }

  const env = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0', ...extra }
  if (enforce === true) env.ZEDIZEDU_CSP_ENFORCE = '1'
  if (enforce === false) delete env.ZEDIZEDU_CSP_ENFORCE
  // Without the wrapper no session bus is reachable, so the host has no
  // credential store, whatever this process's session offers.
  if (!keyring) env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent'
  const args = ['--home', home]
  let ownFake = null
  let fake = null
  const allPeers = { ...peers }
  if (google !== undefined && google !== null) {
    fake = typeof google.base === 'string' ? google : (ownFake = await startFakeGoogle({ bin: path.join(path.dirname(exe), 'zedizedu-fake-google'), seed: google }))
    allPeers.google = fake
    env.GOOGLE_OAUTH_CLIENT_ID = 'fake-client-id'
    env.GOOGLE_OAUTH_CLIENT_SECRET = 'fake-client-secret'
  }
  if (todoist) allPeers.todoist = todoist
  let ownSyncHub = null
  if (synchub) {
    allPeers.synchub =
      typeof synchub.url === 'string'
        ? synchub
        : (ownSyncHub = await startFakeSyncHub({ bin: path.join(path.dirname(exe), 'zedizedu-fake-synchub'), seed: synchub === true ? undefined : synchub }))
  }
  if (cloudkit) {
    args.push('--cloudkit-base', cloudkit.url, '--cloudkit-callback-port', String(cloudkit.callbackPort))
    env.ICLOUD_CLOUDKIT_CONTAINER ??= cloudKitContainer
    env.ICLOUD_CLOUDKIT_API_TOKEN ??= cloudKitAPIToken
  }
  for (const [name, peer] of Object.entries(allPeers)) {
    args.push('--peer', `${name}=${typeof peer === 'string' ? peer : peer.caFile ? `${peer.url},${peer.caFile}` : peer.url}`)
  }
  args.push(...extraArgs)
  const removeHome = () => givenHome === undefined && rmSync(home, { recursive: true, force: true })
  // Under the keyring wrapper the host, its bus and the keyring daemon form
  // one process group; SIGTERM to the wrapper reaches the host.
  const wrapped = keyring === true
  const [program, programArgs] = wrapped ? [withKeyring, [exe, ...args]] : [exe, args]
  const { child, exited, orphan } = spawnOwned(program, programArgs, { env, stdio: ['ignore', 'pipe', 'pipe'] }, wrapped)
  let log = ''
  child.stderr.on('data', (d) => {
    log = (log + d).slice(-20_000)
    if (echoLog) process.stderr.write(d)
  })
  let first
  try {
    first = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the test host did not start within 20 s')), 20_000)
      child.once('error', reject)
      child.once('exit', () => reject(new Error(`the test host exited before serving:\n${log}`)))
      createInterface({ input: child.stdout }).once('line', (line) => {
        clearTimeout(timer)
        resolve(line)
      })
    })
  } catch (e) {
    orphan()
    removeHome()
    if (ownFake) await ownFake.close()
    if (ownSyncHub) await ownSyncHub.close()
    throw e
  }
  const { port, token } = JSON.parse(first)
  const origin = `http://127.0.0.1:${port}`

  const get = async (p) => {
    const res = await once(origin + p, { headers: { 'X-Bridge-Token': token } })
    if (res.status !== 200) throw new Error(`GET ${p}: status ${res.status}`)
    return JSON.parse(res.text)
  }
  const post = async (p, body) => {
    const res = await once(origin + p, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': token },
      body: JSON.stringify(body),
    })
    if (res.status !== 200) throw new Error(`POST ${p}: status ${res.status}`)
    return JSON.parse(res.text)
  }
  const tokenQuery = `?token=${encodeURIComponent(token)}`

  return {
    port,
    token,
    origin,
    home,
    vaultDir,
    /** The fake Google server the host talks to, when it has one. */
    google: fake,
    /** The sync hub fake the host's connectors talk to, when it has one. */
    synchub: allPeers.synchub ?? null,
    /** The page address through which the UI finds the bridge. */
    url: `${origin}/${tokenQuery}`,
    /** Calls a bound operation with positional `args`: the reply envelope {ok, r} or {ok: false, e}. */
    async envelope(object, name, args = []) {
      const res = await once(`${origin}/__bridge/call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': token },
        body: JSON.stringify({ o: object, m: name, a: args }),
      }).catch((e) => {
        throw new Error(`${object}.${name}: ${e.message}`, { cause: e })
      })
      assert.equal(res.status, 200, `${object}.${name}: status ${res.status}`)
      return JSON.parse(res.text)
    },
    /** Calls a bound operation: its result, or a rejection with the back end's error text. */
    async call(object, name, ...args) {
      const envelope = await this.envelope(object, name, args)
      if (!envelope.ok) throw new Error(envelope.e)
      return envelope.r
    },
    /** The bound names of each object: { App: [...], GoogleAPI: [...], runtime: [...] }. */
    names: () => get(`/__bridge/names${tokenQuery}`),
    /** The published argument and result types of each bound operation, by object. */
    types: () => get(`/__bridge/types${tokenQuery}`),
    /** The operations bound as stand-ins, by object: { App: { Name: { min, max, answer } } }. */
    standIns: () => get(`/__bridge/standins${tokenQuery}`),
    /** Every operation called so far, in order: [{ o, m, a }]. */
    calls: () => get('/__test/calls'),
    /** The URLs handed to the system so far. */
    openedUrls: () => get('/__test/opened-urls'),
    appWindows: () => get('/__test/app-windows'),
    /**
     * Listens to the events the back end sends the UI from now on:
     * `next(name)` resolves to the payload list of the next event of that
     * name not yet taken (rejecting after `ms`), `names()` lists every event
     * seen, `close()` ends the stream.
     */
    async listen() {
      const stop = new AbortController()
      const res = await fetch(`${origin}/__bridge/events${tokenQuery}`, { signal: stop.signal })
      if (res.status !== 200) throw new Error(`GET /__bridge/events: status ${res.status}`)
      const seen = []
      let taken = 0
      let wake = () => {}
      const reader = res.body.pipeThrough(new TextDecoderStream()).getReader()
      ;(async () => {
        let buf = ''
        for (;;) {
          const { value, done } = await reader.read()
          if (done) return
          buf += value
          let end
          while ((end = buf.indexOf('\n\n')) >= 0) {
            const block = buf.slice(0, end)
            buf = buf.slice(end + 2)
            if (block.startsWith('data: ')) seen.push(JSON.parse(block.slice(6)))
          }
          wake()
        }
      })().catch(() => {})
      return {
        names: () => seen.map((e) => e.n),
        async next(name, ms = 5000) {
          const deadline = Date.now() + ms
          for (;;) {
            const i = seen.findIndex((e, k) => k >= taken && e.n === name)
            if (i >= 0) {
              taken = i + 1
              return seen[i].a
            }
            const left = deadline - Date.now()
            if (left <= 0) throw new Error(`no "${name}" event within ${ms} ms; seen: ${seen.map((e) => e.n).join(', ')}`)
            await new Promise((resolve) => {
              wake = resolve
              setTimeout(resolve, Math.min(left, 100))
            })
          }
        },
        close: () => stop.abort(),
      }
    },
    /** Emits an event through the app as the back end would. */
    emit: (name, ...args) => post('/__test/emit', { n: name, a: args }),
    /**
     * Queues answers for the next native dialogs. With `hold` true a question
     * dialog then stays open until an answer is queued; false ends that.
     */
    queueDialogs: (answers, { hold } = {}) => post('/__test/dialogs', hold === undefined ? { answers } : { answers, hold }),
    /** Every dialog shown so far, in order. */
    shownDialogs: () => get('/__test/dialogs'),
    /** The test host's standard error so far (its log lines). */
    log: () => log,
    /**
     * Kills the host at once (SIGKILL, its process group under the keyring
     * wrapper); its HOME stays, and so does a fake Google server it started,
     * until close().
     */
    async kill() {
      orphan()
      await exited
    },
    /**
     * Stops the host (SIGTERM), removes its HOME unless it was given, and
     * stops the fake Google server it started; resolves to the host's exit
     * code. A host that did not exit 0 leaves its log on standard error.
     */
    async close() {
      try {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
        const code = await exited
        if (code !== 0 && !echoLog) process.stderr.write(`zedizedu-testhost exited with ${code}; its log:\n${log}\n`)
        removeHome()
        return code
      } finally {
        // The fake goes with the host, whatever its stop gave.
        if (ownFake) assert.equal(await ownFake.close(), 0, 'the fake Google server exits 0 on SIGTERM')
        if (ownSyncHub) assert.equal(await ownSyncHub.close(), 0, 'the sync hub fake exits 0 on SIGTERM')
      }
    },
  }
}

/**
 * One test host for a whole node:test file: started before its tests, and
 * after them stopped, where it must exit 0. The returned object is filled
 * in once the host serves. Options as for startTestHost; by default
 * ZEDIZEDU_CSP_ENFORCE is unset, as in a normal run, and the host's log goes
 * to standard error.
 */
export function useTestHost(options = {}) {
  const host = {}
  let started = null
  before(async () => {
    started = await startTestHost({ enforce: false, echoLog: true, ...options })
    Object.assign(host, started)
  })
  after(async () => {
    if (started) assert.equal(await started.close(), 0, 'the test host exits 0 on SIGTERM')
  })
  return host
}
