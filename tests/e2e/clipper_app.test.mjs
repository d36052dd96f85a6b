// The web clipper inside the application, through the test host: the
// integration switch starts its server, the settings' pairing code pairs
// the unpacked test extension in Chromium, a corpus page with an image is
// clipped into the default folder and is found in the file tree and by
// search; revoking the browser and switching the clipper off shut it out.
//   node tests/e2e/clipper_app.test.mjs build/dev/bin/zedizedu-testhost
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync } from 'node:fs'
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'
import { useTestHost } from './testhost.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const root = path.join(here, '..', '..')
const extensionDir = path.join(here, 'clipper_extension')
const { chromium } = createRequire(path.join(root, 'frontend', 'package.json'))('playwright-core')

const host = useTestHost({ bin: process.argv[2], prefix: 'zz-clipper-app-', vault: { 'Welcome.md': '# Welcome\n' } })

// The id Chromium gives an unpacked extension with a manifest key: the first
// 32 hex digits of the key's SHA-256, 0-f written as a-p.
async function extensionId() {
  const { key } = JSON.parse(await readFile(path.join(extensionDir, 'manifest.json'), 'utf8'))
  const hex = createHash('sha256').update(Buffer.from(key, 'base64')).digest('hex').slice(0, 32)
  return [...hex].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('')
}

let dir, context, id

before(async () => {
  dir = await mkdtemp(path.join(tmpdir(), 'zz-clipper-app-browser-'))
  id = await extensionId()
  context = await chromium.launchPersistentContext(path.join(dir, 'profile'), {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: false,
    args: ['--headless=new', '--no-sandbox', `--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`],
  })
})

after(async () => {
  await context?.close()
  await rm(dir, { recursive: true, force: true })
})

async function setClipper(on) {
  const config = JSON.parse(await host.call('App', 'IntegrationsGet'))
  config.webClipper = { ...config.webClipper, enabled: on, devExtensionId: id }
  await host.call('App', 'IntegrationsSet', JSON.stringify(config))
}

// Runs fetches from the extension's page: the steps are
// {pair: code} | {clip: body} | {hello: true}, each with the token so far
// (the one given, then the one the last pairing gave).
async function fromExtension(port, steps, given = '') {
  const page = await context.newPage()
  try {
    await page.goto(`chrome-extension://${id}/page.html`)
    return await page.evaluate(
      async ({ base, steps, given }) => {
        const out = []
        let token = given
        for (const step of steps) {
          const auth = token ? { Authorization: `Bearer ${token}` } : {}
          try {
            if (step.pair) {
              const r = await fetch(`${base}/v1/pair`, {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({ code: step.pair, browser: 'Chromium e2e' }),
              })
              if (r.status === 200) token = (await r.json()).token
              out.push(r.status)
            } else if (step.clip) {
              const r = await fetch(`${base}/v1/clips`, { method: 'POST', headers: { ...auth, 'Content-Type': 'application/json' }, body: JSON.stringify(step.clip) })
              out.push(r.status)
            } else if (step.hello) {
              const r = await fetch(`${base}/v1/hello`, { headers: auth })
              out.push((await r.json()).paired)
            }
          } catch (e) {
            out.push(`error: ${e.message}`)
          }
        }
        return { out, token }
      },
      { base: `http://127.0.0.1:${port}`, steps, given },
    )
  } finally {
    await page.close()
  }
}

async function eventually(read, ok, what) {
  let last
  for (let i = 0; i < 100; i++) {
    last = await read()
    if (ok(last)) return last
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
  assert.fail(`${what}: ${JSON.stringify(last)}`)
}

test('the switch, a pairing code from the settings and a clip from the extension reach the vault', async () => {
  assert.equal(await host.call('App', 'SetVaultPath', host.vaultDir), null)
  const before = await host.call('App', 'ClipperStatus')
  assert.deepEqual(before, { port: 0, running: false, pairingCode: '', pairingExpiresAt: '', pairedBrowsers: [] })

  await setClipper(true)
  const on = await host.call('App', 'ClipperStatus')
  assert.equal(on.running, true)
  assert.ok(on.port > 0)
  const { code, expiresAt } = await host.call('App', 'ClipperGeneratePairingCode')
  assert.match(code, /^\d{6}$/)
  assert.match(expiresAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/)
  assert.equal((await host.call('App', 'ClipperStatus')).pairingCode, code)

  // The recipe page of the corpus, its hero image sent along.
  const page = await readFile(path.join(root, 'internal', 'clipper', 'testdata', 'corpus', 'recipe.html'), 'utf8')
  const hero = /<img class="hero" src="[^"]*"/
  assert.match(page, hero)
  const image = Buffer.from('hero image bytes')
  const clip = {
    kind: 'article',
    title: 'Lemon and thyme roast chicken',
    url: 'https://recipes.example/chicken',
    html: page.replace(hero, '<img class="hero" src="cid:hero"'),
    images: [{ cid: 'hero', mimeType: 'image/png', bytesBase64: image.toString('base64') }],
  }
  const first = await fromExtension(on.port, [{ pair: code }, { hello: true }, { clip }])
  assert.deepEqual(first.out, [200, true, 201])

  const note = path.join(host.vaultDir, 'Clippings', 'Lemon and thyme roast chicken.md')
  const text = await readFile(note, 'utf8')
  assert.match(text, /Spatchcocking the bird/)
  const attachment = createHash('sha256').update(image).digest('hex').slice(0, 16) + '.png'
  assert.ok(text.includes(`attachments/${attachment}`), text)
  assert.ok(existsSync(path.join(host.vaultDir, 'Clippings', 'attachments', attachment)))

  const tree = await host.call('App', 'GetFileTree', '')
  assert.ok(JSON.stringify(tree).includes('Lemon and thyme roast chicken.md'))
  const found = await eventually(() => host.call('App', 'Search', 'spatchcocking', 10), (r) => r.length > 0, 'search')
  assert.ok(JSON.stringify(found).includes('Lemon and thyme roast chicken'), JSON.stringify(found))

  // Revoked from the settings: the browser's next clip is refused.
  const paired = (await host.call('App', 'ClipperStatus')).pairedBrowsers
  assert.equal(paired.length, 1)
  assert.equal(paired[0].browser, 'Chromium e2e')
  assert.equal(await host.call('App', 'ClipperRevokeToken', paired[0].id), null)
  assert.deepEqual((await fromExtension(on.port, [{ clip }], first.token)).out, [401])
  assert.deepEqual((await host.call('App', 'ClipperStatus')).pairedBrowsers, [])

  // Paired again, then switched off: the server stops and every browser
  // must pair once more.
  const second = await fromExtension(on.port, [{ pair: (await host.call('App', 'ClipperGeneratePairingCode')).code }, { hello: true }])
  assert.deepEqual(second.out, [200, true])
  assert.equal((await host.call('App', 'ClipperStatus')).pairedBrowsers.length, 1)

  await setClipper(false)
  assert.equal((await host.call('App', 'ClipperStatus')).running, false)
  const tokens = JSON.parse(await readFile(path.join(host.home, '.config', 'zariva-zedizedu', 'clipper-tokens.json'), 'utf8'))
  assert.deepEqual(tokens, { tokens: [] })
  await setClipper(true)
  const again = await host.call('App', 'ClipperStatus')
  assert.equal(again.running, true)
  const after = await fromExtension(again.port, [{ hello: true }], second.token)
  assert.deepEqual(after.out, [false])
})

test('the Safari shortcut does nothing on Linux and succeeds', async () => {
  const opened = (await host.openedUrls()).length
  assert.equal(await host.call('App', 'ClipperOpenSafariExtensions'), null)
  assert.equal((await host.openedUrls()).length, opened)
})
