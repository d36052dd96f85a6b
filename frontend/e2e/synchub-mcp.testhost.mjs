// The AI tools tab of Automations & Sync against the real back end and the
// npm reference MCP server, reached as a home hub (--mcp-lan), inside a
// network namespace of its own: the guard's refusal verbatim, add a server
// with the form, find its tools, switch it off, delete it (the settings file
// follows each step). CTest runs this file (tests/e2e/synchub.cmake).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { startEverythingServer } from '../../tests/e2e/mcp_peer.mjs'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'

let browser
let server
before(async () => {
  server = await startEverythingServer(3001)
  browser = await launchChromium()
})
after(async () => {
  await browser?.close()
  await server?.close()
})

test('a refused endpoint, then add a home server, find its tools, switch it off and delete it', async () => {
  const h = await startBrowserHost({ keyring: true, args: ['--mcp-lan', String(server.port)] })
  try {
    const settings = path.join(h.home, '.config', 'zariva-zedizedu')
    mkdirSync(settings, { recursive: true })
    writeFileSync(path.join(settings, 'integrations.json'), JSON.stringify({ mcpClient: { enabled: true } }))
    const manifest = path.join(settings, 'mcp-servers.json')
    const stored = () => (existsSync(manifest) ? JSON.parse(readFileSync(manifest, 'utf8')).servers : [])
    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2', 'zariva-synchub-starter-dismissed': '1' } })
    await page.locator('[data-testid="nav-sync"]').click()
    await page.locator('[data-app="ai-tools"]').getByRole('button', { name: 'Set up' }).click()
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'AI tools')
    const tab = page.getByRole('region', { name: 'AI tools' })
    await tab.getByText('No AI tool servers').waitFor()

    // Plain http to a public address: the guard's words, nothing stored.
    await tab.getByRole('button', { name: 'Add server' }).click()
    const form = tab.getByRole('form', { name: 'Tool server' })
    await form.getByRole('textbox', { name: 'Name', exact: true }).fill('Everything')
    await form.getByRole('textbox', { name: 'Endpoint' }).fill('http://93.184.216.34/mcp')
    await form.getByRole('button', { name: 'Save server' }).click()
    await form.getByText('disallowed MCP endpoint: cloud MCP requires https://', { exact: true }).waitFor()
    assert.deepEqual(stored(), [])

    await form.getByRole('textbox', { name: 'Endpoint' }).fill('http://everything.local:8123/mcp')
    await form.getByRole('switch', { name: 'On my home network' }).check()
    await form.getByRole('switch', { name: 'Allow plain http' }).check()
    await form.getByRole('button', { name: 'Save server' }).click()
    const row = tab.locator('[data-server]').first()
    await row.getByText('Everything', { exact: true }).waitFor()
    await row.getByText('http://everything.local:8123/mcp · 0 tools · no token · never checked').waitFor()
    let [s] = stored()
    assert.equal(s.config.endpoint, 'http://everything.local:8123/mcp')
    assert.equal(s.config.homeHubLan, true)
    assert.equal(s.config.enabled, true)

    await row.getByRole('button', { name: 'Find tools' }).click()
    const tools = row.getByRole('list', { name: 'Tools of Everything' })
    const echo = tools.getByRole('listitem').filter({ hasText: /^echo/ })
    await echo.waitFor()
    assert.equal(await echo.locator('.badge').textContent(), 'Read-only', 'the server marks echo read-only')
    ;[s] = stored()
    assert.ok(s.tools.some((t) => t.name === 'echo'))
    await row.getByText(`${s.tools.length} tools · no token · checked`, { exact: false }).waitFor()

    await row.getByRole('switch', { name: 'Use Everything' }).click()
    await page.waitForFunction(() => !document.querySelector('[data-server] input[role="switch"]')?.checked)
    ;[s] = stored()
    assert.equal(s.config.enabled, false)
    assert.ok(s.tools.length > 0, 'a switched-off server keeps its tools')

    await row.getByRole('button', { name: 'Delete' }).click()
    const confirm = page.getByRole('dialog', { name: 'Delete Server' })
    await confirm.waitFor()
    assert.equal(stored().length, 1, 'nothing is deleted before the answer')
    await confirm.locator('[data-testid="dialog-ok"]').click()
    await tab.getByText('No AI tool servers').waitFor()
    assert.deepEqual(stored(), [])
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
