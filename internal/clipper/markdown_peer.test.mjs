// The clip converter beside Turndown 7 with turndown-plugin-gfm, and read
// back by markdown-it (the renderer of the UI's preview):
//   - over the corpus, after our sanitizer, both Markdown texts rendered by
//     markdown-it hold the same structure: headings, paragraphs, list items
//     with their depth, table cells, code blocks, link and image targets
//     (white space ignored, the known differences below normalised);
//   - our Markdown keeps the text, link targets and image targets of the
//     sanitized HTML;
//   - lists nested under an ordered item stay nested.
//   node markdown_peer.test.mjs <zz_clipper_sanitize> <testdata folder>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..')
const require = createRequire(join(root, 'frontend', 'package.json'))
const { JSDOM } = require('jsdom')
const TurndownService = require('turndown')
const { gfm } = require('turndown-plugin-gfm')
const MarkdownIt = require('markdown-it')

const [tool, testdata] = process.argv.slice(2)

const md = new MarkdownIt()
const turndown = new TurndownService({
  headingStyle: 'atx',
  bulletListMarker: '-',
  codeBlockStyle: 'fenced',
  emDelimiter: '*',
  strongDelimiter: '**',
})
turndown.use(gfm)

function ours(inputs) {
  const out = execFileSync(tool, ['--markdown'], { input: JSON.stringify(inputs), maxBuffer: 1 << 28 })
  return JSON.parse(out.toString('utf8'))
}

// White space is not compared, nor the characters our converter writes
// unescaped in text and markdown-it then reads as markup (emphasis, code
// spans, strike-through), which Turndown escapes.
const squash = (s) => s.replace(/[\s*_`~]+/gu, '')

function inlineText(token) {
  let s = ''
  for (const c of token.children ?? []) {
    if (c.type === 'text' || c.type === 'code_inline') s += c.content
    else if (c.type === 'softbreak' || c.type === 'hardbreak') s += ' '
  }
  return s
}

// The structure markdown-it reads from a Markdown text, in document order:
// the blocks, and apart from them the link and image targets (an image at
// block level is a paragraph of its own with us, inside the text's with
// Turndown). A paragraph without text (only images) is no block.
function structure(markdown) {
  const blocks = []
  const targets = []
  const tokens = md.parse(markdown, {})
  let lists = 0
  const items = []
  for (let i = 0; i < tokens.length; ++i) {
    const t = tokens[i]
    switch (t.type) {
      case 'bullet_list_open':
      case 'ordered_list_open': ++lists; break
      case 'bullet_list_close':
      case 'ordered_list_close': --lists; break
      case 'list_item_open': {
        // Our lists are marked "-" or "1.": an item marked "*" or "+" is
        // text that began with one, which we write unescaped and Turndown
        // escapes; it is compared as the paragraph it was.
        const item = t.markup === '*' || t.markup === '+' ? { kind: 'p', text: '' } : { kind: 'li', depth: lists, text: '' }
        blocks.push(item)
        items.push(item)
        break
      }
      case 'list_item_close': items.pop(); break
      case 'heading_open':
        blocks.push({ kind: 'heading', level: Number(t.tag.slice(1)), text: squash(inlineText(tokens[i + 1])) })
        break
      case 'th_open':
      case 'td_open': blocks.push({ kind: 'cell', text: squash(inlineText(tokens[i + 1])) }); break
      case 'paragraph_open': {
        const text = squash(inlineText(tokens[i + 1]))
        // A paragraph right inside a list item is the item's text.
        if (items.length && (t.hidden || tokens[i - 1]?.type === 'list_item_open')) items.at(-1).text += text
        else if (text !== '') blocks.push({ kind: 'p', text })
        break
      }
      case 'fence':
      case 'code_block':
        blocks.push({ kind: 'code', lang: t.info.trim().split(/\s+/)[0] ?? '', text: t.content.replace(/\s+/gu, '') })
        break
      case 'inline':
        for (const c of t.children ?? []) {
          if (c.type === 'link_open') targets.push({ kind: 'link', href: c.attrGet('href') })
          if (c.type === 'image') targets.push({ kind: 'img', src: c.attrGet('src') })
        }
        break
    }
  }
  return { blocks, targets }
}

const BLOCKS = new Set(['P', 'DIV', 'PRE', 'TABLE', 'THEAD', 'TBODY', 'TFOOT', 'TR', 'TH', 'TD', 'BLOCKQUOTE', 'H1', 'H2',
  'H3', 'H4', 'H5', 'H6', 'FIGURE', 'FIGCAPTION', 'UL', 'OL', 'LI', 'HR', 'ARTICLE', 'SECTION', 'MAIN'])

function unwrap(el) {
  while (el.firstChild) el.parentNode.insertBefore(el.firstChild, el)
  el.remove()
}

// Every block element inside el (and el itself) unwrapped; a rule dropped.
function flattenInline(el) {
  for (const d of [...el.querySelectorAll('*')].reverse()) {
    if (d.nodeName === 'HR') d.remove()
    else if (BLOCKS.has(d.nodeName)) unwrap(d)
  }
  if (el.nodeName === 'HR') el.remove()
  else if (BLOCKS.has(el.nodeName)) unwrap(el)
}

function flattenItem(li) {
  for (const c of [...li.children]) {
    if (c.nodeName === 'UL' || c.nodeName === 'OL') {
      for (const n of [...c.childNodes]) {
        if (n.nodeName === 'LI') flattenItem(n)
        else n.remove()
      }
    } else {
      flattenInline(c)
    }
  }
}

// The known differences, made on the HTML Turndown is given:
//   - a list item's block content (paragraphs, code blocks, tables, quotes,
//     lists not right inside it) is flattened into the item's one line by
//     us, kept as blocks inside the item by Turndown; a list's children
//     other than items are skipped by us; an item outside a list is its
//     content with us;
//   - a table's first row is its header row with us, whatever its cells;
//     turndown-plugin-gfm keeps a table whose first row is not all th as
//     HTML. A cell's content is one line with us: nested tables and blocks
//     flattened, a line break a space, "|" escaped, rows without cells left
//     out; Turndown writes cells' "|" unescaped, which splits the cell;
//   - a pre without a code element is a code block with us, a paragraph
//     with Turndown, which also takes a language only from the code
//     element's class, never from the pre's;
//   - a table's rows are filled up to its widest with us; Turndown writes
//     the rows as they are (markdown-it then cuts them to the header's
//     width), and a separator after every row of a thead, not only the
//     first;
//   - strike-through is "~~" with us, "~" (which markdown-it does not read)
//     with turndown-plugin-gfm: its rule is replaced by one writing "~~".
function forTurndown(html) {
  const { document } = new JSDOM('').window
  const body = document.body
  body.innerHTML = html
  for (const li of [...body.querySelectorAll('li')]) {
    if (!li.isConnected) continue
    if (li.parentElement.nodeName === 'UL' || li.parentElement.nodeName === 'OL') {
      if (!li.parentElement.closest('li')) flattenItem(li)
    } else if (!li.parentElement.closest('li')) {
      flattenInline(li)
    }
  }
  for (const list of body.querySelectorAll('ul, ol')) {
    for (const n of [...list.childNodes]) if (n.nodeName !== 'LI' && n.nodeType === 1) n.remove()
  }
  for (const pre of body.querySelectorAll('pre')) {
    let code = pre.querySelector(':scope > code')
    if (!code) {
      code = document.createElement('code')
      while (pre.firstChild) code.appendChild(pre.firstChild)
      pre.appendChild(code)
    }
    if (!/language-/.test(code.className) && /language-/.test(pre.className)) code.className = pre.className
  }
  for (const table of [...body.querySelectorAll('table')].filter((t) => !t.parentElement.closest('td, th'))) {
    for (const cell of table.querySelectorAll('td, th')) {
      if (!cell.isConnected || cell.parentElement.closest('td, th')) continue
      for (const c of [...cell.children]) flattenInline(c)
      for (const br of [...cell.querySelectorAll('br')]) br.replaceWith(document.createTextNode(' '))
      const walker = document.createTreeWalker(cell, 4)
      for (let t = walker.nextNode(); t; t = walker.nextNode()) t.data = t.data.replaceAll('|', '\u2016')
    }
    for (const tr of [...table.querySelectorAll('tr')]) if (!tr.querySelector('td, th')) tr.remove()
    const head = table.tHead
    if (head && head.rows.length > 1) {
      const body = table.tBodies[0] ?? table.appendChild(document.createElement('tbody'))
      for (const tr of [...head.rows].slice(1).reverse()) body.insertBefore(tr, body.firstChild)
    }
    const columns = Math.max(0, ...[...table.rows].map((r) => r.cells.length))
    for (const tr of table.rows) while (tr.cells.length < columns) tr.appendChild(document.createElement('td'))
    const first = table.rows[0]
    if (first) {
      for (const td of [...first.cells]) {
        if (td.nodeName === 'TH') continue
        const th = document.createElement('th')
        while (td.firstChild) th.appendChild(td.firstChild)
        td.replaceWith(th)
      }
    }
  }
  return body.innerHTML
}

// Our side of the cell rule above.
function oursForComparison(s) {
  for (const b of s.blocks) if (b.kind === 'cell') b.text = b.text.replaceAll('|', '\u2016')
  return s
}

turndown.addRule('strikethrough', { filter: ['del', 's', 'strike'], replacement: (c) => `~~${c}~~` })

function firstDifference(a, b) {
  const n = Math.max(a.length, b.length)
  for (let i = 0; i < n; ++i) {
    if (JSON.stringify(a[i]) !== JSON.stringify(b[i])) return i
  }
  return -1
}

const pages = readdirSync(join(testdata, 'corpus')).sort().map((f) => ({
  name: f,
  html: readFileSync(join(testdata, 'corpus', f), 'utf8'),
}))

test('our Markdown and Turndown\'s read back the same over the corpus', () => {
  const mine = ours(pages.map((p) => p.html))
  const failures = []
  pages.forEach((page, i) => {
    const a = oursForComparison(structure(mine[i].markdown))
    const b = structure(turndown.turndown(forTurndown(mine[i].sanitized)))
    for (const part of ['blocks', 'targets']) {
      const at = firstDifference(a[part], b[part])
      if (at < 0) continue
      failures.push(`${page.name}: ${part} ${at}\n  ours:     ${JSON.stringify(a[part][at])}\n  Turndown: ${JSON.stringify(b[part][at])}` +
        `\n  before:   ${JSON.stringify(a[part].slice(Math.max(0, at - 2), at))}`)
      break
    }
  })
  assert.equal(failures.length, 0, failures.join('\n\n'))
})

// What a reader sees of an HTML text: its text, and its link and image
// targets in order. Targets are compared decoded: we write "(", ")" and
// space percent-encoded in a destination.
function seen(html) {
  const { document } = new JSDOM('').window
  document.body.innerHTML = html
  const decode = (u) => {
    try { return decodeURI(u) } catch { return u }
  }
  return {
    text: squash(document.body.textContent),
    links: [...document.querySelectorAll('a[href]')].map((a) => decode(a.getAttribute('href'))),
    images: [...document.querySelectorAll('img[src]')].map((i) => decode(i.getAttribute('src'))),
  }
}

// The sanitized HTML as our Markdown must keep it: a list's children other
// than its items are skipped, and a cid: image is its attachment's path
// (or left out without one).
function expected(sanitized, attachments) {
  const { document } = new JSDOM('').window
  document.body.innerHTML = sanitized
  for (const list of document.querySelectorAll('ul, ol')) {
    for (const n of [...list.childNodes]) if (n.nodeName !== 'LI') n.remove()
  }
  for (const img of [...document.querySelectorAll('img')]) {
    const src = img.getAttribute('src').trim()
    if (!/^cid:/i.test(src)) continue
    const path = attachments?.[src.slice(4).trim()]
    if (path) img.setAttribute('src', path)
    else img.remove()
  }
  return seen(document.body.innerHTML)
}

test('our Markdown keeps the text and the targets of the sanitized HTML', () => {
  const attachments = { img1: 'attachments/0123456789abcdef.png', 'Hero.Shot': 'attachments/fedcba9876543210.jpg' }
  const inputs = [
    ...pages.map((p) => ({ name: p.name, html: p.html })),
    {
      name: 'cid images',
      html: '<p>A <img src="cid:img1" alt="one"> and <img src="CID: Hero.Shot "> but not <img src="cid:missing" alt="gone">.</p>' +
        '<p><a href="https://host/a b(c)">spaced</a> <a href="mailto:x@host">mail</a> <code>a``b</code> <code>`x</code></p>',
      attachments,
    },
  ]
  const mine = ours(inputs.map((c) => ({ html: c.html, attachments: c.attachments ?? {} })))
  const failures = []
  inputs.forEach((c, i) => {
    const got = seen(md.render(mine[i].markdown))
    const want = expected(mine[i].sanitized, c.attachments)
    for (const key of ['text', 'links', 'images']) {
      try {
        assert.deepEqual(got[key], want[key])
      } catch (e) {
        failures.push(`${c.name}: ${key}\n${e.message.slice(0, 1200)}`)
      }
    }
  })
  assert.equal(failures.length, 0, failures.join('\n\n'))
})

test('a list nested under an ordered item stays inside it', () => {
  const [out] = ours([{ html: '<ol><li>One<ul><li>Sub</li></ul></li><li>Two</li></ol>' }])
  assert.equal(out.markdown, '1. One\n   - Sub\n2. Two')
  const { document } = new JSDOM('').window
  document.body.innerHTML = md.render(out.markdown)
  assert.equal(document.querySelectorAll('body > ol').length, 1)
  assert.equal(document.querySelector('body > ol > li > ul > li').textContent, 'Sub')
  // Under two spaces, as a fixed indent would write it, markdown-it makes
  // three lists of it.
  document.body.innerHTML = md.render('1. One\n  - Sub\n2. Two')
  assert.equal(document.body.children.length, 3)
})
