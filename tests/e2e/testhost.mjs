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
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { after, before } from 'node:test'

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
export const defaultHostBin = path.join(root, 'build', 'dev', 'bin', 'zedizedu-testhost')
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
 *   enforce  true: the page's policy is enforced (ZEDIZEDU_CSP_ENFORCE=1),
 *            false: report-only; by default as in this process's environment
 *   echoLog  true: the host's standard error also goes to this process's
 *            (it is always kept, see `log`, and shown when the host fails)
 *   keyring  true: the host runs under tests/support/with-keyring, with an OS
 *            credential store of its own
 */
export async function startTestHost({ bin, prefix = 'zz-host-', vault, enforce, echoLog = false, keyring = false } = {}) {
  const exe = bin ?? process.env.ZEDIZEDU_TESTHOST ?? defaultHostBin
  const home = mkdtempSync(path.join(tmpdir(), prefix))
  const vaultDir = path.join(home, 'Documents', 'zariva-notes')
  if (vault !== undefined && vault !== null) {
    mkdirSync(vaultDir, { recursive: true })
    if (typeof vault === 'string') cpSync(vault, vaultDir, { recursive: true })
    else writeTree(vaultDir, vault)
  }

  const env = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }
  if (enforce === true) env.ZEDIZEDU_CSP_ENFORCE = '1'
  if (enforce === false) delete env.ZEDIZEDU_CSP_ENFORCE
  const [program, args] = keyring ? [withKeyring, [exe, '--home', home]] : [exe, ['--home', home]]
  // Under the keyring wrapper the host, its bus and the keyring daemon form
  // one process group; SIGTERM to the wrapper reaches the host.
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: keyring })
  let log = ''
  child.stderr.on('data', (d) => {
    log = (log + d).slice(-20_000)
    if (echoLog) process.stderr.write(d)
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

  const get = async (p) => {
    const res = await fetch(origin + p)
    if (res.status !== 200) throw new Error(`GET ${p}: status ${res.status}`)
    return res.json()
  }
  const post = async (p, body) => {
    const res = await fetch(origin + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
    if (res.status !== 200) throw new Error(`POST ${p}: status ${res.status}`)
    return res.json()
  }
  const tokenQuery = `?token=${encodeURIComponent(token)}`

  return {
    port,
    token,
    origin,
    home,
    vaultDir,
    /** The page address through which the UI finds the bridge. */
    url: `${origin}/${tokenQuery}`,
    /** Calls a bound operation with positional `args`: the reply envelope {ok, r} or {ok: false, e}. */
    async envelope(object, name, args = []) {
      const res = await fetch(`${origin}/__bridge/call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': token },
        body: JSON.stringify({ o: object, m: name, a: args }),
      })
      assert.equal(res.status, 200, `${object}.${name}: status ${res.status}`)
      return res.json()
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
    /** Every operation called so far, in order: [{ o, m, a }]. */
    calls: () => get('/__test/calls'),
    /** The URLs handed to the system so far. */
    openedUrls: () => get('/__test/opened-urls'),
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
     * Stops the host (SIGTERM) and removes its HOME; resolves to its exit
     * code. A host that did not exit 0 leaves its log on standard error.
     */
    async close() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
      const code = await exited
      if (code !== 0 && !echoLog) process.stderr.write(`zedizedu-testhost exited with ${code}; its log:\n${log}\n`)
      rmSync(home, { recursive: true, force: true })
      return code
    },
  }
}

/**
 * One test host for a whole node:test file: started before its tests, and
 * after them stopped, where it must exit 0. The returned object is filled
 * in once the host serves. Options as for startTestHost; by default the
 * pages are served under the report-only policy, as in a normal run, and the
 * host's log goes to standard error.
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
