// Settings → Integrations → "Web clipper pairing" against the real back end:
// the switch starts the clipper's server and the card shows its address, a
// generated code shows with its time left, a browser that pairs with it
// appears in the list and Revoke removes it. There is no Safari shortcut on
// Linux. CTest runs this file (tests/e2e/clipper.cmake).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { request } from 'node:http'
import { useTestHosts } from './harness.mjs'

const hosts = useTestHosts()
const tourDone = { 'zariva-welcome-tour-completed': '2' }
// The published extension every build accepts.
const origin = 'chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh'

function pair(port, code) {
  const body = Buffer.from(JSON.stringify({ code, browser: 'Chromium on the test bench' }))
  return new Promise((resolve, reject) => {
    const req = request(
      { host: '127.0.0.1', port, method: 'POST', path: '/v1/pair', headers: { Origin: origin, 'Content-Type': 'application/json', 'Content-Length': body.length } },
      (res) => {
        res.resume()
        res.on('end', () => resolve(res.statusCode))
      },
    )
    req.on('error', reject)
    req.end(body)
  })
}

test('the card shows the server, a code with its time left, and the paired browsers', async () => {
  const h = await hosts.host()
  const { page, problems, context } = await h.open(hosts.browser, { storage: tourDone })
  try {
    await page.getByRole('button', { name: 'More actions' }).click()
    await page.getByRole('menuitem', { name: 'Settings' }).click()
    await page.locator('[data-section="integrations"]').click()
    const body = page.locator('[data-section-body="integrations"]')
    const card = body.getByRole('region', { name: 'Web clipper pairing' })
    await card.getByTestId('clipper-address').getByText('Not running', { exact: true }).waitFor()
    await card.getByText('No browser is paired yet.', { exact: false }).waitFor()

    await body.getByRole('switch', { name: 'Web clipper' }).click()
    const { port } = await (async () => {
      for (let i = 0; i < 100; i++) {
        const s = await h.call('App', 'ClipperStatus')
        if (s.running) return s
        await new Promise((r) => setTimeout(r, 100))
      }
      assert.fail('the clipper did not start')
    })()
    await card.getByTestId('clipper-address').getByText(`127.0.0.1:${port}`, { exact: true }).waitFor()

    await card.getByRole('button', { name: 'Generate 6-digit pairing code' }).click()
    const shown = card.getByLabel('Pairing code')
    await shown.waitFor()
    const code = (await shown.textContent()).trim()
    assert.match(code, /^\d{6}$/)
    assert.equal((await h.call('App', 'ClipperStatus')).pairingCode, code)
    assert.match(await card.getByTestId('clipper-code-left').textContent(), /^[12]:\d\d left$/)

    // The browser pairs on its own; the card notices while the code is live.
    assert.equal(await pair(port, code), 200)
    const row = card.getByRole('list', { name: 'Paired browsers' }).getByRole('listitem')
    await row.getByText('Chromium on the test bench', { exact: true }).waitFor()
    await row.getByText(/^Paired .+ · last used .+$/).waitFor()
    assert.equal(await shown.count(), 0, 'the used code is gone')

    await card.getByRole('button', { name: 'Revoke Chromium on the test bench' }).click()
    await card.getByText('No browser is paired yet.', { exact: false }).waitFor()
    assert.deepEqual((await h.call('App', 'ClipperStatus')).pairedBrowsers, [])

    assert.equal(await card.getByRole('button', { name: 'Safari extensions' }).count(), 0)
    assert.deepEqual(problems, [])
  } finally {
    await context.close()
  }
})
