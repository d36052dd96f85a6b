// The clipper's loopback API from a real browser: an unpacked MV3 extension
// without host permissions says hello, pairs, clips and unpairs through the
// CORS preflight; an ordinary page on another loopback port reads nothing.
//   node tests/e2e/clipper_extension.test.mjs build/dev/bin/zz_clipper_serve
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { createServer } from 'node:http'
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import { createInterface } from 'node:readline'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'

const here = path.dirname(fileURLToPath(import.meta.url))
const extensionDir = path.join(here, 'clipper_extension')
const serveBin = process.argv[2]
const { chromium } = createRequire(path.join(here, '..', '..', 'frontend', 'package.json'))('playwright-core')

// The id Chromium gives an unpacked extension with a manifest key: the first
// 32 hex digits of the key's SHA-256, 0-f written as a-p.
async function extensionId() {
  const { key } = JSON.parse(await readFile(path.join(extensionDir, 'manifest.json'), 'utf8'))
  const hex = createHash('sha256').update(Buffer.from(key, 'base64')).digest('hex').slice(0, 32)
  return [...hex].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('')
}

let dir, clipper, lines, port, context, id

before(async () => {
  dir = await mkdtemp(path.join(tmpdir(), 'zz-clipper-e2e-'))
  id = await extensionId()
  clipper = spawn(serveBin, [path.join(dir, 'clipper-tokens.json'), id], { stdio: ['pipe', 'pipe', 'inherit'] })
  lines = createInterface({ input: clipper.stdout })[Symbol.asyncIterator]()
  port = Number((await lines.next()).value.replace('port=', ''))
  context = await chromium.launchPersistentContext(path.join(dir, 'profile'), {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: false,
    args: ['--headless=new', '--no-sandbox', `--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`],
  })
})

after(async () => {
  await context?.close()
  clipper?.stdin.end()
  clipper?.kill()
  await rm(dir, { recursive: true, force: true })
})

async function pairingCode() {
  clipper.stdin.write('code\n')
  return (await lines.next()).value
}

test('the extension pairs, clips within its caps and limits, and unpairs', async () => {
  const page = await context.newPage()
  await page.goto(`chrome-extension://${id}/page.html`)
  const base = `http://127.0.0.1:${port}`
  const code = await pairingCode()
  const result = await page.evaluate(
    async ({ base, code }) => {
      const out = {}
      const hello = await fetch(`${base}/v1/hello`)
      out.hello = await hello.json()
      const pair = await fetch(`${base}/v1/pair`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code, browser: 'Chromium test' }),
      })
      out.pairStatus = pair.status
      out.pairCache = pair.headers.get('Cache-Control')
      const { token } = await pair.json()
      const auth = { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }
      out.paired = (await (await fetch(`${base}/v1/hello`, { headers: auth })).json()).paired
      try {
        const big = await fetch(`${base}/v1/clips`, { method: 'POST', headers: auth, body: 'x'.repeat(33 << 20) })
        out.big = big.status
      } catch (e) {
        out.big = `error: ${e.message}`
      }
      out.small = []
      for (let i = 0; i < 11; i++) {
        const r = await fetch(`${base}/v1/clips`, { method: 'POST', headers: auth, body: '{}' })
        out.small.push(r.status)
        if (r.status === 429) out.retryAfter = r.headers.get('Retry-After')
      }
      out.unpair = (await fetch(`${base}/v1/pair`, { method: 'DELETE', headers: auth })).status
      out.after = (await fetch(`${base}/v1/tags`, { headers: auth })).status
      return out
    },
    { base, code },
  )
  assert.equal(result.hello.app, 'zariva-zedizedu')
  assert.equal(result.hello.paired, false)
  assert.equal(result.pairStatus, 200)
  assert.equal(result.pairCache, 'no-store')
  assert.equal(result.paired, true)
  assert.equal(result.big, 413)
  // The 33 MiB clip counted against the limit: nine more pass, then 429.
  assert.deepEqual(result.small, [201, 201, 201, 201, 201, 201, 201, 201, 201, 429, 429])
  assert.ok(Number(result.retryAfter) >= 1)
  assert.equal(result.unpair, 204)
  assert.equal(result.after, 401)
})

test('a page served from another loopback port reads nothing', async () => {
  const site = createServer((req, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<p>site</p>'))
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve))
  try {
    const page = await context.newPage()
    await page.goto(`http://127.0.0.1:${site.address().port}/`)
    const out = await page.evaluate(async (base) => {
      const tryFetch = async (url, init) => {
        try {
          const r = await fetch(url, init)
          return `read ${r.status}`
        } catch {
          return 'blocked'
        }
      }
      return {
        hello: await tryFetch(`${base}/v1/hello`, { headers: { 'X-Zariva-Protocol': '1' } }),
        pair: await tryFetch(`${base}/v1/pair`, { method: 'POST', body: '{"code":"000000"}' }),
      }
    }, `http://127.0.0.1:${port}`)
    assert.deepEqual(out, { hello: 'blocked', pair: 'blocked' })
  } finally {
    site.close()
  }
})

test('a page on a name rebound to 127.0.0.1 is refused by the Host rule', async () => {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--host-resolver-rules=MAP rebind.test 127.0.0.1'],
  })
  // A throw-away server serves the page on P, then gives the port up to the
  // clipper: the page's origin now names the clipper's port.
  const site = createServer((req, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<p>rebind</p>'))
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve))
  const p = site.address().port
  let rebound
  try {
    const page = await browser.newPage()
    await page.goto(`http://rebind.test:${p}/`)
    site.closeAllConnections()
    await new Promise((resolve) => site.close(resolve))
    rebound = spawn(serveBin, [path.join(dir, 'rebind-tokens.json'), id, String(p)], { stdio: ['pipe', 'pipe', 'inherit'] })
    const first = await createInterface({ input: rebound.stdout })[Symbol.asyncIterator]().next()
    assert.equal(first.value, `port=${p}`)
    const status = await page.evaluate(async () => {
      const r = await fetch('/v1/hello', { headers: { 'X-Zariva-Protocol': '1' } })
      return { status: r.status, body: await r.text() }
    })
    assert.deepEqual(status, { status: 403, body: '' })
  } finally {
    rebound?.stdin.end()
    rebound?.kill()
    await browser.close()
  }
})
