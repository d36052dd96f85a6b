// The clipper's API end to end as a Firefox extension speaks it (its
// moz-extension origin on every request): hello, pairing, the folders, a
// suggestion, a clip with images, a screenshot and a PDF, its lookup, a
// search, opening the note, and unpairing; then the note, its attachments
// and the ingest ledger on disk.
//   node tests/e2e/clipper_api.test.mjs build/dev/bin/zz_clipper_serve
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { request } from 'node:http'
import { mkdtemp, mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises'
import { createInterface } from 'node:readline'
import { tmpdir } from 'node:os'
import path from 'node:path'

const serveBin = process.argv[2]
const origin = 'moz-extension://0d6f0a4e-1c2b-4d3e-9f80-a1b2c3d4e5f6'

let dir, vault, clipper, lines, port

before(async () => {
  dir = await mkdtemp(path.join(tmpdir(), 'zz-clipper-api-'))
  vault = path.join(dir, 'vault')
  await mkdir(path.join(vault, 'Kitchen', 'Recipes'), { recursive: true })
  await writeFile(path.join(vault, 'Kitchen', 'Recipes', 'Quick bread.md'), 'flour\n')
  clipper = spawn(serveBin, [path.join(dir, 'clipper-tokens.json'), 'abcdefghijklmnopabcdefghijklmnop', '0', vault], {
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  lines = createInterface({ input: clipper.stdout })[Symbol.asyncIterator]()
  port = Number((await lines.next()).value.replace('port=', ''))
})

after(async () => {
  clipper?.stdin.end()
  clipper?.kill()
  await rm(dir, { recursive: true, force: true })
})

function call(method, route, { token, body } = {}) {
  const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body))
  const headers = { Origin: origin }
  if (token) headers.Authorization = `Bearer ${token}`
  if (data) Object.assign(headers, { 'Content-Type': 'application/json', 'Content-Length': data.length })
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, method, path: route, headers }, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8')
        resolve({ status: res.statusCode, headers: res.headers, text, json: text ? JSON.parse(text) : undefined })
      })
    })
    req.on('error', reject)
    if (data) req.write(data)
    req.end()
  })
}

const b64 = (bytes) => Buffer.from(bytes).toString('base64')
const attachmentName = (bytes, ext) => createHash('sha256').update(Buffer.from(bytes)).digest('hex').slice(0, 16) + ext

test('an extension pairs, clips, finds and opens its note, and unpairs', async () => {
  const hello = await call('GET', '/v1/hello')
  assert.equal(hello.status, 200)
  assert.equal(hello.headers['access-control-allow-origin'], origin)
  assert.equal(hello.json.paired, false)

  clipper.stdin.write('code\n')
  const code = (await lines.next()).value
  const paired = await call('POST', '/v1/pair', { body: { code, browser: 'Firefox e2e' } })
  assert.equal(paired.status, 200)
  assert.equal(paired.headers['cache-control'], 'no-store')
  const token = paired.json.token
  assert.match(token, /^[0-9a-f]{64}$/)
  assert.equal((await call('GET', '/v1/hello', { token })).json.paired, true)

  const folders = await call('GET', '/v1/zedizedus', { token })
  assert.equal(folders.status, 200)
  assert.deepEqual(folders.json.zedizedus.map((f) => f.name), ['Clippings', 'Kitchen', 'Kitchen/Recipes'])

  const suggest = await call('GET', '/v1/zedizedus/suggest?text=' + encodeURIComponent('Quick recipes for bread'), { token })
  assert.equal(suggest.status, 200)
  assert.equal(suggest.json.suggestions[0].name, 'Kitchen/Recipes')
  const target = suggest.json.suggestions[0].id

  const png1 = 'first image bytes', png2 = 'second image bytes', shot = 'screenshot bytes', pdf = '%PDF-1.4 a tiny document'
  const clip = await call('POST', '/v1/clips', {
    token,
    body: {
      kind: 'article',
      title: 'Sourdough at home',
      url: 'https://example.com/sourdough?utm=1',
      canonicalUrl: 'https://example.com/sourdough',
      html: '<h1>Sourdough</h1><p>Feed the <b>starter</b>.</p><img src="cid:one" alt="one"><img src="cid:two" alt="two"><script>alert(1)</script>',
      images: [
        { cid: 'one', mimeType: 'image/png', bytesBase64: 'data:image/png;base64,' + b64(png1) },
        { cid: 'two', mimeType: 'image/png', bytesBase64: b64(png2).replace(/=+$/, '') },
      ],
      screenshotBytesBase64: b64(shot),
      pdfBytesBase64: b64(pdf),
      zedizeduId: target,
      tags: ['bread'],
      remark: 'try on Sunday',
    },
  })
  assert.equal(clip.status, 201, clip.text)
  assert.equal(clip.json.status, 'saved')
  const clipId = clip.json.id
  assert.match(clipId, /^[0-9a-f]{64}$/)
  assert.equal((await call('GET', `/v1/clips/${clipId.toUpperCase()}`, { token })).status, 200)

  const search = await call('GET', '/v1/search?q=sourdough&limit=3', { token })
  assert.equal(search.status, 200)
  assert.equal(search.json.results.length, 1)
  assert.equal(search.json.results[0].title, 'Sourdough at home')
  assert.equal(search.json.results[0].zedizeduName, 'Kitchen/Recipes')

  const open = await call('POST', '/v1/open-note', { token, body: { id: search.json.results[0].id } })
  assert.equal(open.status, 204)
  const notePath = path.join(vault, 'Kitchen', 'Recipes', 'Sourdough at home.md')
  assert.equal((await lines.next()).value, `opened=${notePath}`)

  assert.equal((await call('DELETE', '/v1/pair', { token })).status, 204)
  const after = await call('GET', '/v1/zedizedus', { token })
  assert.equal(after.status, 401)
  assert.equal(after.text, '')

  // On disk: the note, its four attachments beside it, and the ledger.
  const note = await readFile(notePath, 'utf8')
  assert.match(note, /^---\n/)
  assert.match(note, /source: https:\/\/example.com\/sourdough/)
  assert.match(note, /> try on Sunday/)
  assert.match(note, /Feed the \*\*starter\*\*/)
  assert.doesNotMatch(note, /<script|alert/)
  const names = [
    attachmentName(png1, '.png'),
    attachmentName(png2, '.png'),
    attachmentName(shot, '.png'),
    attachmentName(pdf, '.pdf'),
  ]
  assert.deepEqual((await readdir(path.join(vault, 'Kitchen', 'Recipes', 'attachments'))).sort(), [...names].sort())
  assert.ok(note.includes(`](attachments/${names[0]})`), note)
  assert.ok(note.includes(`](attachments/${names[1]})`), note)
  const ledger = JSON.parse(await readFile(path.join(vault, '.zedizedu', 'ingest-ledger.json'), 'utf8'))
  assert.equal(ledger.entries[clipId].noteRelPath, 'Kitchen/Recipes/Sourdough at home.md')
})
