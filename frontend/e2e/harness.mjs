// What the browser tests of the UI share: the two builds served on loopback
// under the window's application policy, Debian's Chromium, and pages that
// record policy violations, page errors and console errors.
import { after, before } from 'node:test'
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import path from 'node:path'
import { chromium } from 'playwright-core'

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

export async function violations(page) {
  // Violation events arrive after the page has loaded; give them a moment.
  await page.waitForTimeout(300)
  return page.evaluate(() => window.__violations)
}
