/**
 * Markdown to safe HTML for the note preview. markdown-it renders with raw
 * HTML allowed; a raw HTML block is shown as escaped text unless it is
 * mathematics output, and everything passes `sanitizeHtml` before it reaches
 * the page. Fenced blocks become code containers (highlighted later, after
 * the page updates), diagram placeholders or widget cards.
 */
import MarkdownIt, { type StateCore, type StateInline } from 'markdown-it'
import * as linkify from 'linkifyjs'
import { sanitizeHtml } from './sanitize'
import { frontMatterEntries, splitFrontMatter } from './frontMatter'
import { vaultImageSrc } from './previewLinks'

export interface CodeBlock {
  code: string
  lang: string
}

export interface Rendering {
  html: string
  /** 32 hexadecimal digits, fresh for every rendering. */
  nonce: string
  blocks: CodeBlock[]
}

interface PreviewEnv {
  nonce: string
  blocks: CodeBlock[]
}

export function newNonce(): string {
  const bytes = new Uint8Array(16)
  crypto.getRandomValues(bytes)
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

const md = new MarkdownIt({ html: true, linkify: false, typographer: true, breaks: true })
const escapeHtml = md.utils.escapeHtml

// "[[name]]" or "[[name|label]]": no "]" and no line break inside, both parts non-empty after trimming.
function noteLinkRule(state: StateInline, silent: boolean): boolean {
  const src = state.src
  const start = state.pos
  if (src.charCodeAt(start) !== 0x5b || src.charCodeAt(start + 1) !== 0x5b) return false
  const end = src.indexOf(']]', start + 2)
  if (end < 0) return false
  const inner = src.slice(start + 2, end)
  if (/[\]\n\r]/.test(inner)) return false
  const bar = inner.indexOf('|')
  const name = (bar < 0 ? inner : inner.slice(0, bar)).trim()
  const label = bar < 0 ? name : inner.slice(bar + 1).trim()
  if (!name || !label) return false
  if (!silent) {
    const token = state.push('note_link', '', 0)
    token.meta = { name, label }
  }
  state.pos = end + 2
  return true
}
md.inline.ruler.before('link', 'note_link', noteLinkRule)
md.renderer.rules.note_link = (tokens, idx) => {
  const { name, label } = tokens[idx]!.meta as { name: string; label: string }
  return `<a class="note-link" href="#" data-note="${escapeHtml(name)}" title="${escapeHtml(`Open note "${name}"`)}">${escapeHtml(label)}</a>`
}

// Formulas keep their text as written: without this, Markdown escapes and
// typographic replacements would eat the backslashes of "\\," or "\\{"
// before the mathematics renderer sees them.
function mathTextRule(state: StateInline, silent: boolean): boolean {
  const src = state.src
  const start = state.pos
  if (src.charCodeAt(start) !== 0x24) return false
  const display = src.charCodeAt(start + 1) === 0x24
  let end: number
  if (display) {
    end = src.indexOf('$$', start + 2)
    if (end < 0 || end === start + 2) return false
    end += 2
  } else {
    const close = src.indexOf('$', start + 1)
    if (close < 0 || close === start + 1 || src.slice(start + 1, close).includes('\n')) return false
    end = close + 1
  }
  if (!silent) state.push('math_text', '', 0).content = src.slice(start, end)
  state.pos = end
  return true
}
md.inline.ruler.before('escape', 'math_text', mathTextRule)
md.renderer.rules.math_text = (tokens, idx) => escapeHtml(tokens[idx]!.content)

// Automatic links through linkifyjs: plain text outside links becomes links.
function linkifyRule(state: StateCore): void {
  for (const block of state.tokens) {
    if (block.type !== 'inline' || !block.children) continue
    const out: typeof block.children = []
    let inLink = 0
    for (const token of block.children) {
      if (token.type === 'link_open') inLink++
      if (token.type === 'link_close') inLink--
      if (token.type !== 'text' || inLink > 0) {
        out.push(token)
        continue
      }
      const found = linkify.find(token.content).filter((m) => m.type === 'url' || m.type === 'email')
      if (!found.length) {
        out.push(token)
        continue
      }
      let pos = 0
      const text = (content: string) => {
        const t = new state.Token('text', '', 0)
        t.content = content
        out.push(t)
      }
      for (const m of found) {
        if (m.start > pos) text(token.content.slice(pos, m.start))
        const open = new state.Token('link_open', 'a', 1)
        open.attrs = [['href', m.href]]
        out.push(open)
        text(m.value)
        out.push(new state.Token('link_close', 'a', -1))
        pos = m.end
      }
      if (pos < token.content.length) text(token.content.slice(pos))
    }
    block.children = out
  }
}
md.core.ruler.push('linkify_notes', linkifyRule)

/**
 * A list item that starts with "[ ] " or "[x] " is a task: its marker becomes
 * a read-only box (the editor is where tasks are ticked).
 */
const taskMarker = /^\[([ xX])\] /
function taskItemRule(state: StateCore): void {
  const tokens = state.tokens
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i]!
    if (inline.type !== 'inline' || tokens[i - 1]!.type !== 'paragraph_open' || tokens[i - 2]!.type !== 'list_item_open') continue
    const first = inline.children?.[0]
    const m = first?.type === 'text' ? taskMarker.exec(first.content) : null
    if (!first || !m) continue
    first.content = first.content.slice(m[0].length)
    const box = new state.Token('task_box', 'input', 0)
    box.meta = { checked: m[1] !== ' ' }
    inline.children!.unshift(box)
    tokens[i - 2]!.attrJoin('class', 'task-item')
  }
}
md.core.ruler.push('task_items', taskItemRule)

/** Every block takes its direction from its own first strong character, so Arabic and Hebrew read right to left. */
const directedBlocks = new Set(['paragraph_open', 'heading_open', 'list_item_open', 'blockquote_open', 'th_open', 'td_open'])
md.core.ruler.push('block_direction', (state: StateCore) => {
  for (const token of state.tokens) if (directedBlocks.has(token.type)) token.attrSet('dir', 'auto')
})
md.renderer.rules.task_box = (tokens, idx) =>
  `<input type="checkbox" class="task-box" disabled${tokens[idx]!.meta?.checked ? ' checked' : ''}> `

/** A `div` or `span` whose class list holds "katex": pasted mathematics output. */
const mathBlock = /^\s*<(div|span)\b[^>]*\bclass\s*=\s*["']?[^"'>]*\bkatex\b/i
md.renderer.rules.html_block = (tokens, idx) => {
  const content = tokens[idx]!.content
  return mathBlock.test(content) ? content : `<pre class="raw-html">${escapeHtml(content)}</pre>`
}

/** The fields of a widget block: `key: value` lines, quotes and trailing " # comments" removed. */
export function widgetFields(text: string): Record<string, string> {
  const fields: Record<string, string> = {}
  for (const line of text.split('\n')) {
    const m = /^\s*([A-Za-z_][\w-]*)\s*:\s*(.*)$/.exec(line)
    if (!m) continue
    let value = (m[2] ?? '').replace(/\s+#.*$/, '').trim()
    if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value.endsWith(value[0])) value = value.slice(1, -1)
    fields[m[1]!] = value
  }
  return fields
}

md.renderer.rules.fence = (tokens, idx, _options, envIn) => {
  const env = envIn as unknown as PreviewEnv
  const token = tokens[idx]!
  const lang = token.info.trim().split(/\s+/)[0]?.toLowerCase() ?? ''
  const code = token.content
  if (lang === 'mermaid') return `<div class="mermaid-block">${escapeHtml(code)}</div>\n`
  if (lang === 'widget') {
    const f = widgetFields(code)
    const title = f.title || f.id || 'Dashboard widget'
    return (
      `<div class="widget-card"><div class="widget-head"><span class="widget-title">${escapeHtml(title)}</span>` +
      `<span class="widget-badge">${escapeHtml(f.type || 'widget')}</span></div>` +
      `<pre class="widget-body"><code>${escapeHtml(code)}</code></pre></div>\n`
    )
  }
  const index = env.blocks.length
  env.blocks.push({ code, lang })
  const cls = lang ? ` class="language-${escapeHtml(lang)}"` : ''
  return `<div class="code-block" data-nonce="${env.nonce}" data-index="${index}"><pre><code${cls}>${escapeHtml(code)}</code></pre></div>\n`
}

/** The front matter as a compact list of keys and values above the body. */
function frontMatterHtml(block: string): string {
  const entries = frontMatterEntries(block)
  if (!entries.length) return ''
  const rows = entries.map((e) => {
    let value = escapeHtml(e.value)
    if (e.items.length) value = e.items.map((i) => `<span class="fm-item">${escapeHtml(i)}</span>`).join('')
    else if (e.raw) value += `<code class="fm-raw">${escapeHtml(e.raw)}</code>`
    return `<div class="fm-row"><dt>${escapeHtml(e.key)}</dt><dd dir="auto">${value}</dd></div>`
  })
  return `<dl class="front-matter" aria-label="Front matter">${rows.join('')}</dl>\n`
}

/** Where the note lives: relative image addresses resolve against its folder, inside the vault. */
export interface RenderContext {
  notePath: string
  vaultPath: string
}

/** Renders a note's text; the HTML is sanitised. A front matter block is shown as keys and values, not as Markdown. */
export function renderMarkdown(text: string, nonce: string = newNonce(), context?: RenderContext): Rendering {
  const env: PreviewEnv = { nonce, blocks: [] }
  const split = splitFrontMatter(text)
  const body = split ? split.body : text
  const head = split ? frontMatterHtml(split.block) : ''
  const image = context ? (src: string) => vaultImageSrc(src, context.notePath, context.vaultPath) : undefined
  const html = sanitizeHtml(head + md.render(body, env as unknown as Record<string, unknown>), { image })
  return { html, nonce, blocks: env.blocks }
}

// Markdown inside a dashboard card: no raw HTML and no images; line breaks
// and bare links as in the preview.
const cardMd = new MarkdownIt({ html: false, linkify: false, typographer: true, breaks: true })
cardMd.disable('image')
cardMd.core.ruler.push('linkify_notes', linkifyRule)
const cardMedia = ['img', 'picture', 'source', 'video', 'audio']

/** A card's Markdown as sanitised HTML: raw HTML shows as text, media never load, links are titled with their target. */
export function renderCardMarkdown(text: string): string {
  return sanitizeHtml(cardMd.render(text), { forbidTags: cardMedia, titleLinks: true })
}
