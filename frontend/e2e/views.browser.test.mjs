// Browser tests of the views beyond the note workspace, over the sample-vault
// page and its in-memory back end, which answers the operations of later
// subsystems the way the back end does for a service that did not start.
// Run with `npm run test:browser` (builds first). With SHOTS=<folder> each
// view is also saved as a screenshot there.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import path from 'node:path'
import { chromium } from 'playwright-core'

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
const servers = []
let browser
let appUrl
let sampleUrl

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

before(async () => {
  ;[appUrl, sampleUrl] = await Promise.all([serve('dist'), serve('dist-sample')])
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] })
})

after(async () => {
  await browser?.close()
  for (const server of servers) server.close()
})

/** A page that records policy violations, page errors and console errors. */
async function newPage(options = {}) {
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


const views = [
  ['home', 'Home', ['ListTags is unavailable in this session', 'GetPinnedNotes is unavailable in this session']],
  ['tasks', 'Tasks', []],
  ['calendar', 'Calendar', []],
  ['digest', 'Daily Digest', ['DigestGet is unavailable in this session']],
  ['dashboards', 'Dashboards', ['DashboardList is unavailable in this session']],
  ['sync', 'Automations & Sync', ['SyncHubListIntegrations is unavailable in this session', 'SyncHubListRecipes is unavailable in this session']],
  ['meeting', 'Meeting', ['AIMeetingInsights is unavailable in this session']],
  ['zedizedus', 'Zedizedus', []],
  ['templates', 'Templates', []],
  ['tags', 'Tags', ['ListTags is unavailable in this session']],
  ['shared', 'Shared with me', []],
  ['account', 'Account', ['ProfileLoad is unavailable in this session']],
]
const googleViews = new Set(['tasks', 'calendar', 'shared'])

async function shoot(page, name) {
  if (!process.env.SHOTS) return
  await page.waitForTimeout(200)
  await page.screenshot({ path: path.join(process.env.SHOTS, `${name}.png`) })
}

describe('views', () => {
  for (const [id, title, texts] of views) {
    test(`${title} mounts and shows its unavailable texts verbatim`, async () => {
      const { page, problems, context } = await newPage()
      await page.goto(`${sampleUrl}/dev/sample.html?empty&view=${id}`)
      const view = page.locator(`[data-view="${id}"]`)
      await view.waitFor()
      assert.equal(await view.locator('h1').textContent(), title)
      await page.waitForFunction(() => !document.body.innerText.includes('Loading…'))
      for (const text of texts) assert.equal(await view.getByRole('heading', { name: text, exact: true }).count() > 0, true, text)
      if (id === 'zedizedus') assert.deepEqual(await view.getByRole('listitem').allTextContents(), ['01_Projects', '02_Areas', 'Journal', 'attachments'])
      if (id === 'templates') await view.getByText('No templates of your own yet.').waitFor()
      if (googleViews.has(id)) await view.getByRole('button', { name: 'Connect Google Account' }).first().waitFor()
      await shoot(page, id)
      assert.deepEqual(problems, [])
      await context.close()
    })
  }
})

describe('settings', () => {
  test('every section mounts; Linux shows the Windows and Linux reminders section only', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${sampleUrl}/dev/sample.html?empty&view=settings`)
    const nav = page.getByRole('navigation', { name: 'Settings sections' })
    await nav.waitFor()
    const titles = (await nav.getByRole('button').allTextContents()).map((t) => t.trim())
    assert.deepEqual(titles, [
      'Local Vaults', 'Docs provider', 'Google', 'AI', 'Transcription', 'Integrations', 'Permissions & Privacy', 'Appearance',
      'Meetings', 'iCloud', 'Apple Reminders (Windows and Linux only)', 'Automatic Backup', 'Encryption', 'About',
    ])
    const unavailable = {
      Transcription: 'LocalTranscriptionStatus is unavailable in this session',
      Integrations: 'IntegrationsGet is unavailable in this session',
      iCloud: 'ICloudStatus is unavailable in this session',
      'Automatic Backup': 'BackupGetStatus is unavailable in this session',
      About: 'GetAppVersion is unavailable in this session',
    }
    for (const title of titles) {
      await nav.getByRole('button', { name: title, exact: true }).click()
      const body = page.locator('[data-section-body]')
      await body.getByRole('heading', { level: 2, name: title, exact: true }).waitFor()
      await page.waitForFunction(() => !document.body.innerText.includes('Loading…'))
      if (unavailable[title]) await body.getByRole('heading', { name: unavailable[title], exact: true }).waitFor()
      if (title === 'Google') await body.getByRole('button', { name: 'Connect Google Account' }).waitFor()
      await shoot(page, `settings-${title.replace(/[^A-Za-z]+/g, '-').toLowerCase()}`)
    }
    assert.deepEqual(problems, [])
    await context.close()
  })
})
