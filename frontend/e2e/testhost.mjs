// The real back end for browser tests: starts `zedizedu-testhost` on a
// temporary HOME (optionally with a fixture vault in its default vault
// folder), talks to its test endpoints, and opens the embedded UI in Debian's
// Chromium the way the page finds the HTTP bridge (a loopback address with
// `?token=`).
//
// The test host serves the UI embedded when it was built, so these tests run
// as CTest tests that depend on the test host (tests/e2e/CMakeLists.txt):
// the cmake build rebuilds frontend/dist and the embedding after UI changes.
// By hand: `cmake --build --preset dev` at the top, then
//   ZEDIZEDU_TESTHOST=build/dev/bin/zedizedu-testhost node frontend/e2e/<file>.mjs
// The host binary comes from the `bin` option, else ZEDIZEDU_TESTHOST, else
// ../build/dev/bin/zedizedu-testhost relative to frontend/.
import { spawn } from 'node:child_process'
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import assert from 'node:assert/strict'
import { after, before } from 'node:test'
import { launchChromium, newPage } from './harness.mjs'

const frontend = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
export const defaultHostBin = path.join(frontend, '..', 'build', 'dev', 'bin', 'zedizedu-testhost')
// Runs a command with a private, unlocked Secret Service.
export const withKeyring = path.join(frontend, '..', 'tests', 'support', 'with-keyring')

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
 *   vault    the default vault folder's content ($HOME/Documents/zariva-notes):
 *            files as for writeTree, or a fixture folder to copy; the folder
 *            exists (empty) without it
 *   enforce  true: the page's policy is enforced (ZEDIZEDU_CSP_ENFORCE=1),
 *            false: report-only; by default as in this process's environment
 *   keyring  true: the host runs under tests/support/with-keyring, with an OS
 *            credential store of its own
 */
export async function startTestHost({ bin, vault, enforce, keyring } = {}) {
  const exe = bin ?? process.env.ZEDIZEDU_TESTHOST ?? defaultHostBin
  const home = mkdtempSync(path.join(tmpdir(), 'zz-host-'))
  const vaultDir = path.join(home, 'Documents', 'zariva-notes')
  mkdirSync(vaultDir, { recursive: true })
  if (typeof vault === 'string') cpSync(vault, vaultDir, { recursive: true })
  else if (vault) writeTree(vaultDir, vault)

  const env = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }
  if (enforce === true) env.ZEDIZEDU_CSP_ENFORCE = '1'
  if (enforce === false) delete env.ZEDIZEDU_CSP_ENFORCE
  const [program, args] = keyring ? [withKeyring, [exe, '--home', home]] : [exe, ['--home', home]]
  // Under the keyring wrapper the host, its bus and the keyring daemon form
  // one process group; SIGTERM to the wrapper reaches the host.
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: Boolean(keyring) })
  let log = ''
  child.stderr.on('data', (d) => {
    log = (log + d).slice(-20_000)
  })
  // A test process that dies early takes its host with it.
  const orphan = () => (keyring ? process.kill(-child.pid, 'SIGKILL') : child.kill('SIGKILL'))
  process.once('exit', orphan)
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      process.off('exit', orphan)
      resolve(code ?? signal)
    }),
  )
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
    rmSync(home, { recursive: true, force: true })
    throw e
  }
  const { port, token } = JSON.parse(first)
  const origin = `http://127.0.0.1:${port}`

  const get = async (p) => (await fetch(origin + p)).json()
  const post = async (p, body) => {
    const res = await fetch(origin + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
    if (res.status !== 200) throw new Error(`POST ${p}: status ${res.status}`)
    return res.json()
  }

  return {
    port,
    token,
    origin,
    home,
    vaultDir,
    /** The page address through which the UI finds the bridge. */
    url: `${origin}/?token=${token}`,
    /** Calls a bound operation: its result, or a rejection with the back end's error text. */
    async call(object, name, ...args) {
      const res = await fetch(`${origin}/__bridge/call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': token },
        body: JSON.stringify({ o: object, m: name, a: args }),
      })
      if (res.status !== 200) throw new Error(`${object}.${name}: status ${res.status}`)
      const envelope = await res.json()
      if (!envelope.ok) throw new Error(envelope.e)
      return envelope.r
    },
    /** Every operation called so far, in order: [{ o, m, a }]. */
    calls: () => get('/__test/calls'),
    /** The URLs handed to the system so far. */
    openedUrls: () => get('/__test/opened-urls'),
    /** Emits an event through the app as the back end would. */
    emit: (name, ...args) => post('/__test/emit', { n: name, a: args }),
    /** Queues answers for the next native dialogs. */
    queueDialogs: (answers) => post('/__test/dialogs', { answers }),
    /** The test host's standard error so far (its log lines). */
    log: () => log,
    /**
     * Opens the UI in a fresh browser context that records policy
     * violations, page errors and console errors (see harness.mjs newPage).
     * Options: clock (a time to install the page clock at before loading),
     * storage (local-storage entries set before the page's scripts run),
     * path (the address to load instead of `url`), and context options.
     * Resolves to { page, context, problems, response, eventsConnected }.
     */
    async open(browser, { clock, storage, path: at, ...contextOptions } = {}) {
      const opened = await newPage(contextOptions, browser)
      // Browsers ask for it on their own; the window never does.
      await opened.context.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }))
      if (clock !== undefined) await opened.page.clock.install({ time: clock })
      if (storage) {
        await opened.page.addInitScript((entries) => {
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
        }, storage)
      }
      // Resolves once the page's event stream is connected: events emitted
      // before that never reach the page.
      opened.eventsConnected = opened.page
        .waitForResponse((r) => r.url().startsWith(`${origin}/__bridge/events`), { timeout: 0 })
        .catch(() => null)
      opened.response = await opened.page.goto(at === undefined ? this.url : origin + at)
      return opened
    },
    /**
     * Stops the host (SIGTERM) and removes its HOME; resolves to its exit
     * code. A host that did not exit 0 leaves its log on standard error.
     */
    async close() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
      const code = await exited
      if (code !== 0) process.stderr.write(`zedizedu-testhost exited with ${code}; its log:\n${log}\n`)
      rmSync(home, { recursive: true, force: true })
      return code
    },
  }
}

/**
 * Registers the hooks of a test file that starts test hosts: Chromium is
 * launched before the tests, and after them the browser closes and every
 * host started through `host` must exit 0 on SIGTERM. `options` are those
 * of startTestHost; `host(vault)` overrides the vault.
 */
export function useTestHosts(options = {}) {
  const env = { browser: null }
  const hosts = []
  before(async () => {
    env.browser = await launchChromium()
  })
  after(async () => {
    await env.browser?.close()
    for (const h of hosts) assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  })
  env.host = async (vault = options.vault) => {
    const h = await startTestHost({ ...options, vault })
    hosts.push(h)
    return h
  }
  return env
}
