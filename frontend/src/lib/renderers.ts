/**
 * The heavy renderers of the preview, each loaded on first use: Shiki for
 * code, Mermaid for diagrams, KaTeX for mathematics. A renderer that fails
 * to load or to render leaves its block as plain text and logs a warning.
 *
 * Shiki runs on its JavaScript regular-expression engine: the window's
 * policy does not allow compiling WebAssembly ('wasm-unsafe-eval'); its
 * patterns get the input-start rewrite of regexAnchors.ts.
 */
import { tokensHtml, type CodeToken } from './codeTokens'
import { withSearchableAnchors } from './regexAnchors'
import { sanitizeSvg, scopeDiagramStyles } from './sanitize'

/** Languages the highlighter knows; the aliases map onto Shiki's grammars. */
const highlighted: Record<string, string> = {
  javascript: 'javascript', typescript: 'typescript', jsx: 'jsx', tsx: 'tsx', vue: 'vue', html: 'html', css: 'css',
  scss: 'scss', python: 'python', go: 'go', rust: 'rust', java: 'java', kotlin: 'kotlin', swift: 'swift',
  bash: 'bash', sh: 'bash', shell: 'bash', zsh: 'bash', powershell: 'powershell', sql: 'sql', json: 'json',
  yaml: 'yaml', xml: 'xml', markdown: 'markdown', md: 'markdown', diff: 'diff', docker: 'docker',
  dockerfile: 'docker', graphql: 'graphql', toml: 'toml',
}

export function highlightLanguage(lang: string): string | null {
  return highlighted[lang.toLowerCase()] ?? null
}

type Highlighter = {
  codeToTokens(
    code: string,
    options: { lang: string; theme: string; tokenizeTimeLimit?: number; tokenizeMaxLineLength?: number },
  ): { tokens: CodeToken[][]; fg?: string; bg?: string }
  loadLanguage(...l: unknown[]): Promise<void>
  getLoadedLanguages(): string[]
}
let highlighterPromise: Promise<Highlighter> | null = null

function highlighter(): Promise<Highlighter> {
  if (!highlighterPromise) {
    highlighterPromise = (async () => {
      const [{ createHighlighterCore }, { createJavaScriptRegexEngine, defaultJavaScriptRegexConstructor }] = await Promise.all([
        import('shiki/core'),
        import('shiki/engine/javascript'),
      ])
      return (await createHighlighterCore({
        themes: [import('shiki/themes/one-dark-pro.mjs'), import('shiki/themes/github-light.mjs')],
        langs: [],
        engine: createJavaScriptRegexEngine({
          forgiving: true,
          regexConstructor: (pattern) => withSearchableAnchors(defaultJavaScriptRegexConstructor(pattern, { target: 'ES2018' })),
        }),
      })) as unknown as Highlighter
    })()
    highlighterPromise.catch(() => (highlighterPromise = null))
  }
  return highlighterPromise
}

const grammarLoaders: Record<string, () => Promise<unknown>> = import.meta.glob(
  [
    '/node_modules/@shikijs/langs/dist/{javascript,typescript,jsx,tsx,vue,html,css,scss,python,go,rust,java,kotlin,swift,shellscript,powershell,sql,json,yaml,xml,markdown,diff,docker,graphql,toml}.mjs',
  ],
)

function grammar(name: string): (() => Promise<unknown>) | undefined {
  const file = name === 'bash' ? 'shellscript' : name
  return grammarLoaders[`/node_modules/@shikijs/langs/dist/${file}.mjs`]
}

/** Highlighted HTML for a block (sanitised), or null for plain code. */
export async function highlightCode(code: string, lang: string, dark: boolean): Promise<string | null> {
  const name = highlightLanguage(lang)
  const load = name ? grammar(name) : undefined
  if (!name || !load) return null
  try {
    const h = await highlighter()
    const id = name === 'bash' ? 'shellscript' : name
    if (!h.getLoadedLanguages().includes(id)) await h.loadLanguage(((await load()) as { default: unknown }).default)
    // The grammar's patterns are compiled on first use, inside the first
    // line's time budget: on a busy machine the default half second ran out
    // there and left the rest of the line uncoloured. A longer budget covers
    // that, and very long lines (where patterns can run away) stay plain.
    const { tokens, fg, bg } = h.codeToTokens(code, {
      lang: id,
      theme: dark ? 'one-dark-pro' : 'github-light',
      tokenizeTimeLimit: 5000,
      tokenizeMaxLineLength: 2000,
    })
    return tokensHtml(tokens, fg, bg)
  } catch (err) {
    console.warn('code highlighting failed', err)
    return null
  }
}

type Mermaid = typeof import('mermaid').default
let mermaidPromise: Promise<Mermaid> | null = null
let mermaidTheme = ''

async function mermaid(dark: boolean): Promise<Mermaid> {
  if (!mermaidPromise) mermaidPromise = import('mermaid').then((m) => m.default)
  const m = await mermaidPromise
  const theme = dark ? 'dark' : 'default'
  if (theme !== mermaidTheme) {
    m.initialize({ startOnLoad: false, securityLevel: 'strict', theme, flowchart: { htmlLabels: false }, htmlLabels: false })
    mermaidTheme = theme
  }
  return m
}

let diagramSeq = 0
const diagramSheets = new Map<string, CSSStyleSheet>()

/**
 * Renders a diagram's source to sanitised SVG. The diagram's own style
 * rules, scoped to its id, go to a constructed style sheet of the document
 * (inline style elements are blocked by the policy); `keep` lists the ids
 * still on the page so sheets of earlier renderings are dropped.
 */
export async function renderDiagram(source: string, dark: boolean): Promise<{ svg: string; id: string }> {
  const m = await mermaid(dark)
  const id = `zz-diagram-${++diagramSeq}`
  const { svg } = await m.render(id, source)
  const tpl = document.createElement('template')
  const styles: string[] = []
  // Pull the style elements out before sanitising; only rules scoped to this diagram are kept.
  const raw = svg.replace(/<style[^>]*>([\s\S]*?)<\/style>/gi, (_all, css: string) => {
    styles.push(css)
    return ''
  })
  tpl.innerHTML = sanitizeSvg(raw)
  const css = scopeDiagramStyles(styles.join('\n'), id)
  if (css) {
    const sheet = new CSSStyleSheet()
    sheet.replaceSync(css)
    diagramSheets.set(id, sheet)
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet]
  }
  return { svg: tpl.innerHTML, id }
}

/** Drops the style sheets of diagrams that are no longer shown. */
export function releaseDiagrams(keep: Set<string>): void {
  const gone = [...diagramSheets.keys()].filter((id) => !keep.has(id))
  if (!gone.length) return
  const sheets = new Set(gone.map((id) => diagramSheets.get(id)))
  for (const id of gone) diagramSheets.delete(id)
  document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => !sheets.has(s))
}

type Katex = typeof import('katex').default
let katexPromise: Promise<Katex> | null = null
function katex(): Promise<Katex> {
  if (!katexPromise) katexPromise = Promise.all([import('katex'), import('katex/dist/katex.min.css')]).then(([k]) => k.default)
  return katexPromise
}

const skipMath = new Set(['CODE', 'PRE', 'SCRIPT', 'STYLE', 'TEXTAREA'])

/** A text's formulas: "$$…$$" (display) and "$…$" on one line (inline, not beginning with "$"). */
export function findMath(text: string): { start: number; end: number; tex: string; display: boolean }[] {
  const out: { start: number; end: number; tex: string; display: boolean }[] = []
  const re = /\$\$([\s\S]+?)\$\$|\$(?!\$)([^\n$]+?)\$/g
  for (const m of text.matchAll(re)) {
    const tex = (m[1] ?? m[2] ?? '').trim()
    if (!tex) continue
    out.push({ start: m.index, end: m.index + m[0].length, tex, display: m[1] !== undefined })
  }
  return out
}

/** Renders the formulas in `root`'s text, outside code and existing formulas. */
export async function renderMath(root: HTMLElement): Promise<void> {
  if (!root.textContent?.includes('$')) return
  let k: Katex
  try {
    k = await katex()
  } catch (err) {
    console.warn('mathematics renderer failed to load', err)
    return
  }
  // Paragraphs that hold formulas; a display formula can span the line breaks of one block.
  const blocks = new Set<HTMLElement>()
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const parent = n.parentElement
    if (!parent || !n.nodeValue?.includes('$')) continue
    if (parent.closest('code, pre, script, style, textarea, .katex, .mermaid-block, .widget-card')) continue
    blocks.add(parent)
  }
  for (const el of blocks) {
    for (const node of [...el.childNodes]) {
      if (node.nodeType !== Node.TEXT_NODE || skipMath.has(el.nodeName)) continue
      const text = node.nodeValue ?? ''
      const found = findMath(text)
      if (!found.length) continue
      const frag = document.createDocumentFragment()
      let pos = 0
      for (const f of found) {
        frag.append(text.slice(pos, f.start))
        const span = document.createElement('span')
        try {
          k.render(f.tex, span, { displayMode: f.display, throwOnError: true, trust: false, strict: 'ignore' })
          frag.append(span)
        } catch (err) {
          console.warn('formula failed to render', err)
          frag.append(text.slice(f.start, f.end))
        }
        pos = f.end
      }
      frag.append(text.slice(pos))
      node.replaceWith(frag)
    }
  }
}

/**
 * Kept styles arrive as `data-style` (the policy blocks style attributes) and
 * go in through the CSS object model, which it allows.
 */
export function applyStyles(el: ParentNode): void {
  for (const node of el.querySelectorAll<HTMLElement | SVGElement>('[data-style]')) {
    for (const decl of (node.dataset.style ?? '').split(/;(?![^(]*\))/)) {
      const colon = decl.indexOf(':')
      if (colon > 0) node.style.setProperty(decl.slice(0, colon).trim(), decl.slice(colon + 1).trim())
    }
  }
}
