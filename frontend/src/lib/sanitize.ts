/**
 * The preview's HTML allow-list over DOMPurify. The window's content-security
 * policy blocks inline style attributes, so a kept `style` leaves here as
 * `data-style` (only declarations that passed `filterStyle`) and the preview
 * applies it through the CSS object model, which the policy allows.
 */
import DOMPurify, { type Config } from 'dompurify'

const htmlTags = [
  'p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'dl', 'dt', 'dd', 'blockquote', 'pre',
  'code', 'strong', 'b', 'em', 'i', 's', 'u', 'del', 'ins', 'sub', 'sup', 'small', 'mark', 'abbr', 'kbd', 'samp',
  'var', 'q', 'cite', 'span', 'div', 'a', 'img', 'figure', 'figcaption', 'details', 'summary', 'table', 'thead',
  'tbody', 'tfoot', 'tr', 'th', 'td', 'caption', 'colgroup', 'col',
  // the read-only boxes of task list items
  'input',
]
// Drawing elements only: no `use`, `image`, `foreignObject`, `script`, animation or filters.
const svgTags = [
  'svg', 'g', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'text', 'tspan', 'defs',
  'marker', 'title', 'desc', 'lineargradient', 'radialgradient', 'stop', 'clippath', 'symbol',
]
const mathTags = [
  'math', 'semantics', 'annotation', 'mrow', 'mi', 'mo', 'mn', 'ms', 'mtext', 'mspace', 'msup', 'msub', 'msubsup',
  'mfrac', 'msqrt', 'mroot', 'mover', 'munder', 'munderover', 'mtable', 'mtr', 'mtd', 'mstyle', 'mpadded',
  'mphantom', 'menclose',
]
const htmlAttrs = [
  'class', 'style', 'title', 'alt', 'href', 'src', 'align', 'start', 'reversed', 'colspan', 'rowspan', 'span',
  'tabindex', 'role', 'aria-hidden', 'aria-label', 'type', 'checked', 'disabled',
  // our own markers: note links and code-block containers
  'data-note', 'data-nonce', 'data-index',
  // each block takes its direction from its own text
  'dir',
]
const svgAttrs = [
  'viewbox', 'width', 'height', 'x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'rx', 'ry', 'd', 'points',
  'transform', 'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-dasharray', 'stroke-linecap',
  'stroke-linejoin', 'stroke-opacity', 'opacity', 'font-size', 'font-family', 'font-weight', 'text-anchor',
  'dominant-baseline', 'dx', 'dy', 'offset', 'stop-color', 'stop-opacity', 'marker-start', 'marker-end', 'markerwidth',
  'markerheight', 'refx', 'refy', 'orient', 'preserveaspectratio', 'xmlns', 'clip-path', 'markerunits',
]
const mathAttrs = [
  'mathvariant', 'display', 'displaystyle', 'scriptlevel', 'lspace', 'rspace', 'stretchy', 'fence', 'separator',
  'accent', 'accentunder', 'columnalign', 'rowalign', 'columnspacing', 'rowspacing', 'mathsize', 'minsize',
  'maxsize', 'movablelimits', 'depth', 'voffset', 'encoding', 'linethickness', 'notation',
]

/** Text, box, border and SVG paint properties; nothing that positions or transforms. */
const styleProperties = new Set([
  'color', 'background', 'background-color', 'font', 'font-family', 'font-size', 'font-style', 'font-weight',
  'font-variant', 'line-height', 'letter-spacing', 'word-spacing', 'text-align', 'text-decoration',
  'text-decoration-line', 'text-decoration-color', 'text-decoration-style', 'text-transform', 'text-indent',
  'white-space', 'vertical-align', 'width', 'height', 'min-width', 'max-width', 'min-height', 'max-height',
  'margin', 'margin-top', 'margin-right', 'margin-bottom', 'margin-left', 'padding', 'padding-top',
  'padding-right', 'padding-bottom', 'padding-left', 'border', 'border-top', 'border-right', 'border-bottom',
  'border-left', 'border-width', 'border-style', 'border-color', 'border-radius', 'border-collapse',
  'border-spacing', 'border-top-width', 'border-bottom-width', 'border-left-width', 'border-right-width',
  'border-bottom-style', 'border-top-style', 'border-top-color', 'border-bottom-color', 'list-style-type',
  'display', 'opacity', 'fill', 'fill-opacity', 'stroke', 'stroke-width', 'stroke-opacity', 'stroke-dasharray',
  'stroke-linecap', 'stroke-linejoin',
])

/** Functions that fetch a resource or run code, matched in lower case. */
const forbiddenValue = /(?:url|image-set|expression|src)\s*\(/i

/**
 * Keeps the declarations of an inline style whose property is on the list
 * and whose value neither loads a resource nor runs script. Escapes and
 * comments are refused outright: an escape can spell "url(" in any form.
 */
export function filterStyle(style: string): string {
  const kept: string[] = []
  for (const decl of splitDeclarations(style)) {
    const colon = decl.indexOf(':')
    if (colon < 0) continue
    const prop = decl.slice(0, colon).trim().toLowerCase()
    const value = decl.slice(colon + 1).trim()
    if (!styleProperties.has(prop) || !value) continue
    if (decl.includes('\\') || decl.includes('/*') || forbiddenValue.test(value)) continue
    kept.push(`${prop}: ${value}`)
  }
  return kept.join('; ')
}

/** Splits on ";" outside quotes and parentheses. */
function splitDeclarations(style: string): string[] {
  const out: string[] = []
  let depth = 0
  let quote = ''
  let start = 0
  for (let i = 0; i < style.length; i++) {
    const c = style[i]
    if (quote) {
      if (c === '\\') i++
      else if (c === quote) quote = ''
    } else if (c === '"' || c === "'") quote = c
    else if (c === '(') depth++
    else if (c === ')') depth = Math.max(0, depth - 1)
    else if (c === ';' && depth === 0) {
      out.push(style.slice(start, i))
      start = i + 1
    }
  }
  out.push(style.slice(start))
  return out.map((d) => d.trim()).filter(Boolean)
}

const baseConfig: Config = {
  ALLOWED_TAGS: [...htmlTags, ...svgTags, ...mathTags],
  ALLOWED_ATTR: [...htmlAttrs, ...svgAttrs, ...mathAttrs],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto):|data:image\/(?:png|gif|jpeg|webp);base64,|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
}

let hooked = false
/** Set for the length of one `sanitizeHtml` call: where each image loads from. */
let imageSource: ((src: string) => string | null | undefined) | null = null
/** Set for the length of one `sanitizeHtml` call: every kept link takes its address as its title. */
let titleLinks = false
// Filtered styles waiting for their node's attribute pass to finish. Writing
// them back as `style` would itself break the policy, even in DOMPurify's
// detached document.
const pendingStyles = new WeakMap<Element, string>()

function installHooks(): void {
  if (hooked) return
  hooked = true
  DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'style') {
      const kept = filterStyle(data.attrValue)
      if (kept) pendingStyles.set(node, kept)
      data.keepAttr = false
      return
    }
    // An SVG paint or marker may point inside the diagram, never elsewhere.
    if (/^(fill|stroke|marker-start|marker-end|clip-path)$/.test(data.attrName) && /url\s*\(\s*['"]?(?!#)/i.test(data.attrValue)) {
      data.keepAttr = false
    }
  })
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    const style = pendingStyles.get(node)
    if (style !== undefined) {
      pendingStyles.delete(node)
      node.setAttribute('data-style', style)
    }
    if (node.nodeName === 'A' && node.hasAttribute('href')) {
      node.setAttribute('rel', 'noreferrer')
      if (titleLinks) node.setAttribute('title', node.getAttribute('href')!)
    }
    if (node.nodeName === 'IMG' && imageSource && node.hasAttribute('src')) {
      const next = imageSource(node.getAttribute('src')!)
      if (next === null) node.removeAttribute('src')
      else if (next !== undefined) node.setAttribute('src', next)
    }
    // Only a task's read-only box survives of the form controls.
    if (node.nodeName === 'INPUT') {
      if (node.getAttribute('type') !== 'checkbox') node.remove()
      else node.setAttribute('disabled', '')
    }
  })
}

export interface SanitizeOptions {
  /** The address each kept image loads from: a new one, `null` to drop it, `undefined` to keep it. */
  image?: (src: string) => string | null | undefined
  /** Elements removed on top of the allow-list (with their content). */
  forbidTags?: string[]
  /** Each link's title becomes its address. */
  titleLinks?: boolean
}

/** The preview's sanitiser: the allow-list above, styles moved to `data-style`. */
export function sanitizeHtml(html: string, options: SanitizeOptions = {}): string {
  installHooks()
  imageSource = options.image ?? null
  titleLinks = options.titleLinks ?? false
  try {
    return DOMPurify.sanitize(html, options.forbidTags ? { ...baseConfig, FORBID_TAGS: options.forbidTags } : baseConfig) as string
  } finally {
    imageSource = null
    titleLinks = false
  }
}

/** A rendered diagram: the allow-list plus element ids (markers and scoped rules need them). */
export function sanitizeSvg(svg: string): string {
  installHooks()
  return DOMPurify.sanitize(svg, {
    ...baseConfig,
    ALLOWED_ATTR: [...(baseConfig.ALLOWED_ATTR as string[]), 'id'],
  }) as string
}

/** Search snippets keep only `mark`. */
export function sanitizeSnippet(html: string): string {
  return DOMPurify.sanitize(html, { ALLOWED_TAGS: ['mark'], ALLOWED_ATTR: [] }) as string
}

/**
 * The rules of a diagram's style sheet that apply only inside that diagram:
 * every selector begins with "#id" and the block holds no nested block.
 * At-rules are dropped whole.
 */
export function scopeDiagramStyles(css: string, id: string): string {
  const kept: string[] = []
  const scoped = new RegExp(`^#${id.replace(/[^\w-]/g, '\\$&')}(?![\\w-])`)
  let i = 0
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '')
  while (i < text.length) {
    const open = text.indexOf('{', i)
    const semi = text.indexOf(';', i)
    if (open < 0) break
    const head = text.slice(i, open).trim()
    if (head.startsWith('@') && semi >= 0 && semi < open) {
      i = semi + 1
      continue
    }
    // Find the matching close brace; remember whether the block nests.
    let depth = 1
    let j = open + 1
    let nested = false
    for (; j < text.length && depth > 0; j++) {
      if (text[j] === '{') {
        depth++
        nested = true
      } else if (text[j] === '}') depth--
    }
    const body = text.slice(open + 1, j - 1)
    i = j
    if (head.startsWith('@') || nested || head.includes('\\')) continue
    const selectors = head.split(',').map((s) => s.trim())
    if (!selectors.every((s) => scoped.test(s))) continue
    if (forbiddenValue.test(body) || body.includes('\\')) continue
    kept.push(`${selectors.join(', ')} { ${body.trim()} }`)
  }
  return kept.join('\n')
}
