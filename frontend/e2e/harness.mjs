// What the browser tests of the UI share: the two builds served on loopback
// under the window's application policy, Debian's Chromium, pages that
// record policy violations, page errors and console errors, and the real
// back end (the test host, started by tests/e2e/testhost.mjs) with the UI
// opened from it.
//
// The test host serves the UI embedded when it was built, so the tests on it
// (*.testhost.mjs) run as CTest tests that depend on the test host
// (tests/e2e/CMakeLists.txt): the cmake build rebuilds frontend/dist and the
// embedding after UI changes. By hand: `cmake --build --preset dev` at the
// top, then
//   ZEDIZEDU_TESTHOST=build/dev/bin/zedizedu-testhost node frontend/e2e/<file>.mjs
import { after, before } from 'node:test'
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import path from 'node:path'
import { chromium } from 'playwright-core'
import assert from 'node:assert/strict'
import { startTestHost } from '../../tests/e2e/testhost.mjs'

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
const servers = []
// Filled before the tests run: the browser and the two served builds.
export const env = { browser: null, appUrl: '', sampleUrl: '' }

const policy =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob: https:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.png': 'image/png' }

/** Serves a build folder on a free loopback port under the window's application policy. */
function serve(folder) {
  const dir = path.join(root, folder)
  const server = createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    if (urlPath === '/favicon.ico') {
      // Browsers ask for it on their own; the window never does.
      res.writeHead(204).end()
      return
    }
    const file = path.join(dir, urlPath === '/' ? 'index.html' : urlPath)
    if (!file.startsWith(dir + path.sep)) {
      res.writeHead(403).end()
      return
    }
    try {
      const body = await readFile(file)
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': policy })
      res.end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  servers.push(server)
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)))
}

/** Registers the hooks that start the browser and serve both builds. */
export function useBrowser() {
  before(async () => {
    ;[env.appUrl, env.sampleUrl] = await Promise.all([serve('dist'), serve('dist-sample')])
    env.browser = await launchChromium()
  })
  after(async () => {
    await env.browser?.close()
    for (const server of servers) server.close()
  })
}

/** Debian's Chromium (CHROMIUM names another build). */
export function launchChromium() {
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] })
}

/** A page that records policy violations, page errors and console errors. */
export async function newPage(options = {}, browser = env.browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options })
  const page = await context.newPage()
  const problems = []
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`))
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`))
  await page.addInitScript(() => {
    window.__violations = []
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`))
  })
  return { page, problems, context }
}

/** Waits for the editor to show `shown`, then puts the cursor at the end of the note. */
export async function editAtEnd(page, shown) {
  const content = page.locator('.cm-content')
  await content.getByText(shown).waitFor()
  await content.click()
  await page.keyboard.press('Control+End')
}

/**
 * The value of a text field once it reads `expected`, or what it reads after
 * `timeout` ms: for fields the page refills after an answer arrives, where a
 * single read races the refill.
 */
export async function settledValue(locator, expected, timeout = 10_000) {
  const until = Date.now() + timeout
  let value = await locator.inputValue()
  while (value !== expected && Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 50))
    value = await locator.inputValue()
  }
  return value
}

/** What fn answers once it answers something truthy, asked every 100 ms for 10 s; else the test fails naming `what`. */
export async function until(fn, what) {
  for (let i = 0; i < 100; i++) {
    const v = await fn()
    if (v) return v
    await new Promise((r) => setTimeout(r, 100))
  }
  assert.fail(`timed out waiting for ${what}`)
}

export async function violations(page) {
  // Violation events arrive after the page has loaded; give them a moment.
  await page.waitForTimeout(300)
  return page.evaluate(() => window.__violations)
}

/**
 * A test host for browser tests: options as for startTestHost, except that
 * the default vault folder always exists (empty without `vault`). Its
 * `open(browser, options)` opens the UI in a fresh browser context that
 * records policy violations, page errors and console errors (see newPage).
 * Options: clock (a time to install the page clock at before loading),
 * storage (local-storage entries set before the page's scripts run), path
 * (the address to load instead of the host's `url`), and context options.
 * It resolves to { page, context, problems, response, eventsConnected }.
 */
export async function startBrowserHost(options = {}) {
  const host = await startTestHost({ ...options, vault: options.vault ?? {} })
  host.open = async (browser, { clock, storage, path: at, ...contextOptions } = {}) => {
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
      .waitForResponse((r) => r.url().startsWith(`${host.origin}/__bridge/events`), { timeout: 0 })
      .catch(() => null)
    opened.response = await opened.page.goto(at === undefined ? host.url : host.origin + at)
    return opened
  }
  return host
}

/**
 * Registers the hooks of a test file that starts test hosts: Chromium is
 * launched before the tests, and after them the browser closes and every
 * host started through `host` must exit 0 on SIGTERM. `options` are those
 * of startBrowserHost; `host(vault)` overrides the vault.
 */
export function useTestHosts(options = {}) {
  const env = { browser: null }
  const hosts = []
  before(async () => {
    env.browser = await launchChromium()
  })
  after(async () => {
    try {
      await env.browser?.close()
    } finally {
      // Every host is stopped before any exit code is judged.
      const codes = []
      for (const h of hosts) codes.push(await h.close())
      for (const code of codes) assert.equal(code, 0, 'the test host exits 0 on SIGTERM')
    }
  })
  env.host = async (vault = options.vault) => {
    const h = await startBrowserHost({ ...options, vault })
    hosts.push(h)
    return h
  }
  return env
}
