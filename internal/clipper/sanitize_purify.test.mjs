// The clip sanitizer beside DOMPurify 3 on jsdom, set to the same
// allow-list: over the hostile table and the corpus, both outputs, read
// back by jsdom's parser, must hold the same text and the same sequence of
// elements (with whether each link keeps its href and each image its src).
// The known differences are the normalisers below; any other difference
// fails and prints the case.
//   node sanitize_purify.test.mjs <zz_clipper_sanitize> <testdata folder>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { CONFIG, DOCUMENT } from './purify_config.mjs'

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const require = createRequire(join(root, 'frontend', 'package.json'))
const { JSDOM } = require('jsdom')
const createDOMPurify = require('dompurify')

const [tool, testdata] = process.argv.slice(2)

const { window } = new JSDOM('')
const purify = createDOMPurify(window)

const heading = (n) => /^H[1-6]$/.test(n.nodeName)
const special = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'PRE', 'HR', 'DIV', 'ARTICLE',
  'SECTION', 'MAIN', 'FIGURE', 'FIGCAPTION', 'UL', 'OL', 'LI', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD', 'IMG', 'BR'])

function unwrap(el) {
  while (el.firstChild) el.parentNode.insertBefore(el.firstChild, el)
  el.remove()
}

// Known difference: our URL rule is stricter. A link keeps no empty
// mailto:, no cid: (that is for images) and no http(s) URL without a host;
// an image keeps no data: source and no empty cid:, and an image without a
// source goes.
function acceptedHref(v) {
  if (/^mailto:/i.test(v)) return /^mailto:[^?#]/i.test(v)
  if (/^https?:/i.test(v)) return /^https?:\/\/[^/?#]/i.test(v.trim())
  return false
}
function acceptedSrc(v) {
  if (v == null) return false
  if (/^cid:/i.test(v)) return v.replace(/^cid:\/?/i, '').trim() !== ''
  return acceptedHref(v)
}

// Known difference: where a parser would split an element (a heading right
// inside a heading, a list item that would close its outer item, a link
// inside a link), we unwrap the inner one.
function unwrapSplits(body) {
  for (const el of [...body.querySelectorAll('*')]) {
    const p = el.parentElement
    if (heading(el) && p && heading(p)) { unwrap(el); continue }
    if (el.nodeName === 'LI') {
      for (let a = el.parentElement; a && a !== body; a = a.parentElement) {
        if (a.nodeName === 'LI') { unwrap(el); break }
        if (special.has(a.nodeName) && a.nodeName !== 'DIV' && a.nodeName !== 'P') break
      }
      continue
    }
    if (el.nodeName === 'A') {
      for (let a = el.parentElement; a && a !== body; a = a.parentElement) {
        if (a.nodeName === 'A') { unwrap(el); break }
        if (a.nodeName === 'TD' || a.nodeName === 'TH') break
      }
    }
  }
}

// Known difference: what a table cannot hold (a caption's content once
// the caption is unwrapped) we place right before the table, as the parser
// would; DOMPurify leaves it inside, where jsdom's parser then puts text
// after the table.
const holds = { TABLE: ['THEAD', 'TBODY', 'TFOOT', 'TR'], THEAD: ['TR'], TBODY: ['TR'], TFOOT: ['TR'], TR: ['TD', 'TH'] }
function fosterOut(body) {
  for (const table of [...body.querySelectorAll('table')]) {
    const parts = [table, ...[...table.querySelectorAll('thead, tbody, tfoot, tr')].filter((e) => e.closest('table') === table)]
    for (const part of parts) {
      for (const c of [...part.childNodes]) {
        const stays = c.nodeType === 3 ? /^[ \t\n\f\r]*$/.test(c.data) : c.nodeType === 1 && holds[part.nodeName].includes(c.nodeName)
        if (!stays) table.parentNode.insertBefore(c, table)
      }
    }
  }
}

// Known difference: a <pre> whose text begins with a line feed gets the
// extra line feed a parser drops; jsdom's serialiser leaves it out.
function keepPreLineFeeds(body) {
  for (const pre of body.querySelectorAll('pre')) {
    const first = pre.firstChild
    if (first && first.nodeType === 3 && first.data.startsWith('\n')) first.data = '\n' + first.data
  }
}

function purified(html) {
  const body = purify.sanitize(DOCUMENT + html, { ...CONFIG, RETURN_DOM: true })
  if (!body || typeof body === 'string') return ''
  fosterOut(body)
  keepPreLineFeeds(body)
  for (const img of [...body.querySelectorAll('img')]) {
    if (!acceptedSrc(img.getAttribute('src'))) img.remove()
  }
  for (const a of body.querySelectorAll('a[href]')) {
    if (!acceptedHref(a.getAttribute('href'))) a.removeAttribute('href')
  }
  unwrapSplits(body)
  return body.innerHTML
}

// What a reader of the stored text sees: its text, and its elements in
// order (class attributes are not compared: we keep only language classes).
function shape(html) {
  const doc = new JSDOM('').window.document
  doc.body.innerHTML = html
  const elements = []
  for (const el of doc.body.querySelectorAll('*')) {
    let s = el.nodeName.toLowerCase()
    if (s === 'a' && el.hasAttribute('href')) s += '[href]'
    if (s === 'img' && el.hasAttribute('src')) s += '[src]'
    elements.push(s)
  }
  // Known difference: white space is compared collapsed, as it renders;
  // the parsers place some runs of it apart (gumbo moves the white space
  // right before </form> out of the form).
  return { text: doc.body.textContent.replace(/[ \t\n\f\r]+/g, ' '), elements }
}

function ours(inputs) {
  const out = execFileSync(tool, [], { input: JSON.stringify(inputs), maxBuffer: 1 << 28 })
  return JSON.parse(out.toString('utf8'))
}

const cases = []
for (const row of JSON.parse(readFileSync(join(testdata, 'hostile.json'), 'utf8'))) {
  const bytes = row.base64 !== undefined ? Buffer.from(row.base64, 'base64') : null
  // Known difference: past 512 open elements we drop start tags.
  if (row.name === 'deep nesting') continue
  cases.push({
    name: `hostile: ${row.name}`,
    input: bytes ? { base64: row.base64 } : row.html,
    html: bytes ? new TextDecoder('utf-8').decode(bytes) : row.html,
  })
}
for (const f of readdirSync(join(testdata, 'corpus')).sort()) {
  const html = readFileSync(join(testdata, 'corpus', f), 'utf8')
  cases.push({ name: `corpus: ${f}`, input: html, html })
}

test('the sanitizer agrees with DOMPurify on the hostile table and the corpus', () => {
  assert.ok(cases.length >= 60, `only ${cases.length} cases`)
  const mine = ours(cases.map((c) => c.input))
  const failures = []
  cases.forEach((c, i) => {
    const a = shape(mine[i])
    const b = shape(purified(c.html))
    try {
      assert.deepEqual(a.elements, b.elements)
      assert.equal(a.text, b.text)
    } catch (e) {
      failures.push(`${c.name}\n  ours:      ${mine[i].slice(0, 600)}\n  DOMPurify: ${purified(c.html).slice(0, 600)}\n  ${e.message.slice(0, 1500)}`)
    }
  })
  assert.equal(failures.length, 0, failures.join('\n\n'))
})
