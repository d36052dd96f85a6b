// Style rules for the values a document carries in data attributes. The
// window's policy refuses inline style attributes, so the editor shows these
// values through one adopted style sheet with a rule per value in use. Each
// value is checked before it reaches a rule.

export type StyleAttr = 'textColor' | 'highlightColor' | 'fontSize' | 'fontFamily' | 'lineSpacing' | 'widthPt'

const patterns: Record<StyleAttr, RegExp> = {
  textColor: /^#[0-9a-fA-F]{6}$/,
  highlightColor: /^#[0-9a-fA-F]{6}$/,
  fontSize: /^\d{1,3}(\.\d{1,2})?$/,
  fontFamily: /^[A-Za-z0-9 _.,'-]{1,64}$/,
  lineSpacing: /^\d(\.\d{1,2})?$/,
  widthPt: /^\d{1,5}(\.\d+)?$/,
}

export function validStyleValue(attr: StyleAttr, value: string): boolean {
  return patterns[attr].test(value)
}

const selectors: Record<StyleAttr, string> = {
  textColor: 'data-text-color',
  highlightColor: 'data-highlight-color',
  fontSize: 'data-font-size',
  fontFamily: 'data-font-family',
  lineSpacing: 'data-line-spacing',
  widthPt: 'data-width-pt',
}

function declaration(attr: StyleAttr, value: string): string {
  switch (attr) {
    case 'textColor':
      return `color: ${value}`
    case 'highlightColor':
      return `background-color: ${value}`
    case 'fontSize':
      return `font-size: ${value}pt`
    case 'fontFamily':
      // Quoted, with the quote characters the pattern allows escaped.
      return `font-family: "${value.replace(/'/g, "\\'")}", var(--editor-font-family)`
    case 'lineSpacing':
      return `line-height: ${value}`
    case 'widthPt':
      return `width: ${value}pt; height: auto`
  }
}

export type StyleValues = Partial<Record<StyleAttr, Iterable<string>>>

/** The rules for the given values, scoped under `scope`; invalid values are skipped. */
export function styleRules(values: StyleValues, scope: string): string {
  const rules: string[] = []
  for (const attr of Object.keys(selectors) as StyleAttr[]) {
    for (const value of new Set(values[attr] ?? [])) {
      if (!validStyleValue(attr, value)) continue
      rules.push(`${scope} [${selectors[attr]}="${value}"] { ${declaration(attr, value)} }`)
    }
  }
  return rules.sort().join('\n')
}

/** The values in use in an element's subtree, by attribute. */
export function collectStyleValues(root: ParentNode): StyleValues {
  const out: Record<StyleAttr, string[]> = { textColor: [], highlightColor: [], fontSize: [], fontFamily: [], lineSpacing: [], widthPt: [] }
  for (const attr of Object.keys(selectors) as StyleAttr[]) {
    for (const el of root.querySelectorAll(`[${selectors[attr]}]`)) out[attr].push(el.getAttribute(selectors[attr]) ?? '')
  }
  return out
}

/** Drops the inline style attributes of document HTML; the data attributes carry the same values. */
export function withoutInlineStyles(html: string): string {
  return html.replace(/\sstyle="[^"]*"/g, '')
}
