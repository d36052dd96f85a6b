// Browser tests against the test host: Debian's Chromium driven by
// playwright-core loads the embedded UI, calls an operation, receives an
// event, and checks the content-security headers, the frame refusals and the
// token.
//   node browser.test.mjs <zedizedu-testhost>
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { startTestHost, useTestHost } from './testhost.mjs'

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const require = createRequire(join(root, 'frontend', 'package.json'))
const { chromium } = require('playwright-core')

const APP_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob: https:; " +
  "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"

const host = useTestHost({ bin: process.argv[2], prefix: 'zz-browser-' })
let browser

before(async () => {
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] })
})

after(async () => {
  await browser?.close()
})

const post = (path, body, headers = {}) =>
  fetch(host.origin + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  })

test('the UI loads, calls an operation and receives an event', async () => {
  const page = await browser.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  const resp = await page.goto(`${host.origin}/?token=${host.token}`)
  assert.equal(resp.status(), 200)
  assert.equal(resp.headers()['content-security-policy'], APP_POLICY)
  assert.equal(resp.headers()['content-security-policy-report-only'], undefined)
  await page.getByRole('heading', { name: 'Zarovarazuvu' }).waitFor()

  const shape = await page.evaluate(() => ({
    app: Object.keys(window.go.internal.App),
    google: Object.keys(window.go.internal.GoogleAPI),
    runtime: Object.keys(window.runtime).sort(),
  }))
  // window.go holds exactly the bridge's names, in binding order.
  const bound = await (await fetch(`${host.origin}/__bridge/names?token=${host.token}`)).json()
  assert.deepEqual(Object.keys(bound), ['App', 'GoogleAPI'])
  assert.deepEqual(shape.app, bound.App)
  assert.deepEqual(shape.google, bound.GoogleAPI)
  assert.equal(shape.app[0], 'SaveAsDialog')
  assert.deepEqual(shape.runtime, [
    'BrowserOpenURL', 'Environment', 'EventsOff', 'EventsOnMultiple',
    'WindowFullscreen', 'WindowIsFullscreen', 'WindowUnfullscreen',
  ])

  assert.equal((await post('/__test/dialogs', { answers: ['/notes/saved.md', ''] }, { 'X-Bridge-Token': host.token })).status, 200)
  const results = await page.evaluate(async () => {
    const app = window.go.internal.App
    const out = [await app.SaveAsDialog('a.md'), await app.SaveAsDialog('b.md')]
    out.push(await app.SaveAsDialog(7).catch((e) => `rejected: ${e}`))
    out.push((await window.runtime.Environment()).platform)
    return out
  })
  assert.deepEqual(results, [
    '/notes/saved.md',
    '',
    'rejected: App.SaveAsDialog: argument 1: expected a string, got an integer',
    'linux',
  ])

  const event = page.evaluate(
    () => new Promise((resolve) => window.runtime.EventsOnMultiple('scheduler-error', (p) => resolve(p), -1)),
  )
  // The event stream may still be connecting: emit until the page has it.
  let got
  for (let i = 0; i < 50 && got === undefined; i++) {
    await host.emit('scheduler-error', { job: 'daily-digest', error: 'boom' })
    got = await Promise.race([event, new Promise((r) => setTimeout(() => r(undefined), 100))])
  }
  assert.deepEqual(got, { job: 'daily-digest', error: 'boom' })

  await page.evaluate(() => {
    window.runtime.BrowserOpenURL('https://example.org/docs')
    window.runtime.BrowserOpenURL('file:///etc/passwd')
  })
  let opened = []
  for (let i = 0; i < 50 && opened.length === 0; i++) {
    opened = await host.openedUrls()
    if (opened.length === 0) await new Promise((r) => setTimeout(r, 50))
  }
  assert.deepEqual(opened, ['https://example.org/docs'])

  const calls = await host.calls()
  assert.deepEqual(
    calls.filter((c) => c.o === 'App' && c.m === 'SaveAsDialog').map((c) => c.a),
    [['a.md'], ['b.md'], [7]],
  )
  assert.deepEqual(errors, [])
  await page.close()
})

test('frames of the app are refused, the diagram editor is not', async () => {
  const page = await browser.newPage()
  await page.goto(`${host.origin}/?token=${host.token}`)
  const frame = page.waitForResponse((r) => r.url() === `${host.origin}/index.html`)
  await page.evaluate(() => {
    const f = document.createElement('iframe')
    f.src = '/index.html'
    document.body.append(f)
  })
  const r = await frame
  assert.equal(r.status(), 403)
  assert.equal(await r.text(), 'forbidden\n')
  await page.close()

  const cases = [
    ['/drawio/', 'iframe', 403],
    ['/drawio/index.html', 'iframe', 403],
    ['/assets/missing.js', 'iframe', 403],
    ['/drawio/editor.html', 'iframe', 404], // allowed, but this UI build has no editor
    ['/index.html', 'IFRAME', 200],
    ['/index.html', 'document', 200],
  ]
  for (const [path, dest, status] of cases) {
    const res = await fetch(host.origin + path, { headers: { 'Sec-Fetch-Dest': dest } })
    assert.equal(res.status, status, `${path} as ${dest}`)
  }
  const drawio = await fetch(`${host.origin}/drawio/editor.html`, { headers: { Origin: 'null' } })
  assert.match(drawio.headers.get('content-security-policy'), /^default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'/)
  assert.equal(drawio.headers.get('access-control-allow-origin'), 'null')
})

test('analytics, version and the code runner answer as the UI expects', async () => {
  const call = async (m, a = []) =>
    (await post('/__bridge/call', { o: 'App', m, a }, { 'X-Bridge-Token': host.token })).json()
  assert.deepEqual(await call('AnalyticsGetStatus'), { ok: true, r: { enabled: false, configured: false } })
  // The build's own version, never the placeholder "dev".
  const version = await call('GetAppVersion')
  assert.equal(version.ok, true)
  assert.match(version.r, /^v\d+\.\d+\.\d+/)
  const run = await call('RunCode', ['cobol', 'x'])
  assert.equal(run.ok, false)
  assert.match(run.e, /^code execution is not supported for language "cobol"\./)
  // The page's answer is only logged: consent comes from the native dialog.
  assert.deepEqual(await call('AIRespondToolConfirm', ['none', true]), { ok: true, r: null })
})

test('the code runner asks the consent gate in a native dialog', async () => {
  const call = async (m, a = []) =>
    (await post('/__bridge/call', { o: 'App', m, a }, { 'X-Bridge-Token': host.token })).json()
  const before = (await host.shownDialogs()).length
  await host.queueDialogs(['Yes'])
  assert.deepEqual(await call('RunCode', ['python', 'print(6 * 7)\r\n']), { ok: true, r: '42\n' })
  await host.queueDialogs(['No'])
  assert.deepEqual(await call('RunCode', ['sh', 'echo 100%']), { ok: false, e: 'code execution was not approved' })
  const [yes, no] = (await host.shownDialogs()).slice(before)
  assert.deepEqual(
    { ...yes, filters: undefined },
    {
      kind: 'question',
      title: 'Run this Python code?',
      defaultFilename: '',
      filters: undefined,
      message:
        'It will run on this computer with your account’s permissions, so it can read, change or delete your files. ' +
        'Only run code you trust.\n\nPython, 1 line:\n\nprint(6 * 7)\n\nExpires in 2 minutes. After that, this ' +
        'window does nothing and the request must be made again.\n\nChoose Yes to run, or No to cancel.',
      buttons: ['Yes', 'No'],
      defaultButton: 'No',
      cancelButton: 'No',
      showHiddenFiles: false,
      canCreateFolders: false,
    },
  )
  assert.equal(no.title, 'Run this Shell code?')
  assert.match(no.message, /\n\necho 100%\n\n/)
  // Code longer than the dialog can show is refused before any dialog.
  const long = Array.from({ length: 21 }, (_, i) => `echo ${i}`).join('\n')
  const refused = await call('RunCode', ['sh', long])
  assert.equal(refused.ok, false)
  assert.match(refused.e, /^tool call denied by the user: this code block is 21 lines/)
  assert.equal((await host.shownDialogs()).length, before + 2)
})

test('the test endpoints want the token; deep calls and large bodies are refused', async () => {
  const endpoints = [['GET', '/__test/calls'], ['GET', '/__test/dialogs'], ['GET', '/__test/opened-urls'],
    ['GET', '/__test/app-windows'], ['POST', '/__test/dialogs'], ['POST', '/__test/emit']]
  for (const [method, p] of endpoints) {
    for (const token of [undefined, 'wrong']) {
      const res = await fetch(host.origin + p + (token ? `?token=${token}` : ''), {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: method === 'POST' ? JSON.stringify({ answers: ['Allow'], n: 'x', a: [] }) : undefined,
      })
      assert.equal(res.status, 403, `${method} ${p} with token ${token}`)
    }
  }
  assert.equal((await fetch(`${host.origin}/__test/calls?token=${host.token}`)).status, 200)

  const deep = '['.repeat(5000) + ']'.repeat(5000)
  const res = await fetch(`${host.origin}/__bridge/call`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': host.token },
    body: `{"o":"App","m":"ReadFile","a":${deep}}`,
  })
  assert.deepEqual(await res.json(), { ok: false, e: 'bridge call refused: its arguments nest more than 128 levels deep' })

  const big = await fetch(`${host.origin}/__bridge/call`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': host.token },
    body: `{"o":"App","m":"ReadFile","a":["${'x'.repeat(65 << 20)}"]}`,
  })
  assert.equal(big.status, 413)

  // 40,000 keys in one argument: refused with the reason (not decoded for
  // minutes), and the host answers the next call. The guard only keeps a
  // decode that hangs from holding the test.
  const wide = JSON.stringify(Object.fromEntries(Array.from({ length: 40000 }, (_, i) => [`k${i}`, i])))
  const refused = await fetch(`${host.origin}/__bridge/call`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': host.token },
    body: `{"o":"App","m":"PermissionsSet","a":[${wide}]}`,
    signal: AbortSignal.timeout(60000),
  })
  assert.deepEqual(await refused.json(), { ok: false, e: 'invalid JSON: an object holds more than 10000 keys' })
  assert.equal(await host.call('App', 'VaultPath'), join(host.home, 'zariva-notes'))
})

test('a path holding a NUL is refused before it names a note', async () => {
  const h = await startTestHost({ bin: process.argv[2], prefix: 'zz-browser-nul-', vault: { 'a.md': 'kept\n' } })
  try {
    assert.equal(await h.call('App', 'SetVaultPath', h.vaultDir), null)
    await nulPathsRefused(h, join(h.vaultDir, 'a.md'))
  } finally {
    assert.equal(await h.close(), 0)
  }
})

async function nulPathsRefused(host, note) {
  const calls = [
    ['WriteFile', [`${note}\0x`, 'overwritten']],
    ['AddNoteTags', [`${note}\0x`, ['t']]],
    ['ApplyChatNoteEdit', [`${note}\0x`, 'kept\n', 'overwritten']],
    ['Delete', [`${note}\0x`]],
  ]
  for (const [op, args] of calls) {
    assert.deepEqual(await host.envelope('App', op, args), { ok: false, e: `App.${op}: argument 1 holds a NUL character` }, op)
  }
  assert.equal(await host.call('App', 'ReadFile', note), 'kept\n')
  // A note's own text may hold one.
  assert.equal(await host.call('App', 'WriteFile', note, 'a\0b'), null)
  assert.equal(await host.call('App', 'ReadFile', note), 'a\0b')
}

test('open event streams do not hold up calls', async () => {
  const streams = Array.from({ length: 200 }, () => new AbortController())
  const opened = await Promise.race([
    Promise.all(streams.map((c) => fetch(`${host.origin}/__bridge/events?token=${host.token}`, { signal: c.signal }))),
    new Promise((_, reject) => setTimeout(() => reject(new Error('the event streams did not open')), 30000)),
  ])
  assert.ok(opened.every((r) => r.status === 200))
  const answered = await Promise.race([
    host.call('App', 'VaultPath'),
    new Promise((_, reject) => setTimeout(() => reject(new Error('no answer with 200 streams open')), 30000)),
  ])
  assert.equal(answered, join(host.home, 'zariva-notes'))
  for (const c of streams) c.abort()
})

test('a call after this process was blocked longer than the host keeps an idle connection', async () => {
  const before = await host.call('App', 'VaultPath')
  // The host closes a connection idle for 5 s; a synchronous step in a test
  // (a LibreOffice conversion) can block this process longer.
  execFileSync('sleep', ['6'])
  assert.equal(await host.call('App', 'VaultPath'), before)
})

test('the bridge wants the token', async () => {
  const call = { o: 'App', m: 'SaveAsDialog', a: ['x.md'] }
  assert.equal((await post('/__bridge/call', call)).status, 403)
  assert.equal((await post('/__bridge/call', call, { 'X-Bridge-Token': 'wrong' })).status, 403)
  assert.equal((await fetch(`${host.origin}/__bridge/events?token=wrong`)).status, 403)
  const ok = await post('/__bridge/call', { o: 'App', m: 'Nope', a: [] }, { 'X-Bridge-Token': host.token })
  assert.deepEqual(await ok.json(), { ok: false, e: 'unknown operation App.Nope' })

  // The UI opened the default vault folder; paths outside it are refused.
  for (const [m, a] of [['VaultPath', []], ['ReadFile', ['../a.md']], ['ListFiles', ['../']], ['Delete', ['../a.md']]]) {
    const res = await post('/__bridge/call', { o: 'App', m, a }, { 'X-Bridge-Token': host.token })
    assert.deepEqual(await res.json(), m === 'VaultPath' ? { ok: true, r: join(host.home, 'zariva-notes') } : { ok: false, e: 'path is outside the vault' }, m)
  }

  // Without the token the page has no back end at all.
  const page = await browser.newPage()
  await page.goto(`${host.origin}/`)
  await page.getByRole('heading', { name: 'Zarovarazuvu' }).waitFor()
  assert.equal(await page.evaluate(() => typeof window.go), 'undefined')
  await page.close()
})
