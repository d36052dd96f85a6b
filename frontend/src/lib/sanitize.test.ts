import { describe, expect, it } from 'vitest'
import { filterStyle, sanitizeHtml, sanitizeSnippet, scopeDiagramStyles } from './sanitize'
import { renderMarkdown } from './markdown'

function dom(html: string): HTMLElement {
  const div = document.createElement('div')
  div.innerHTML = html
  return div
}

describe('the preview sanitiser', () => {
  it('shows a raw script block as text and never as an element', () => {
    const root = dom(renderMarkdown('<script>alert(1)</script>\n\nafter').html)
    expect(root.querySelector('script')).toBeNull()
    expect(root.textContent).toContain('<script>alert(1)</script>')
  })

  const dropped: [string, string, (root: HTMLElement) => void][] = [
    ['an inline script', 'a <script>alert(1)</script> b', (r) => expect(r.querySelector('script')).toBeNull()],
    ['event handlers', '<img src="x.png" onerror="alert(1)"><b onclick="x()">b</b>', (r) => {
      expect(r.querySelector('img')?.getAttributeNames().sort()).toEqual(['src'])
      expect(r.querySelector('b')?.getAttributeNames()).toEqual([])
    }],
    ['a javascript link', '<a href="javascript:alert(1)">x</a> [y](JavaScript:alert(1))', (r) => {
      expect([...r.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual([null])
    }],
    ['an iframe, object and form', '<iframe src="https://x"></iframe><object data="x"></object><form><input></form>', (r) =>
      expect(r.querySelector('iframe, object, form, input')).toBeNull()],
    ['any input but a read-only box', '<input type="text" value="x"><input type="password"><input type="checkbox" checked>', (r) => {
      const boxes = [...r.querySelectorAll('input')]
      expect(boxes.map((b) => [b.type, b.disabled, b.checked])).toEqual([['checkbox', true, true]])
    }],
    ['an SVG script, use and remote paint', '<svg><script>x</script><use href="https://x/#a"/><rect fill="url(https://x/p)" width="2"/></svg>', (r) => {
      expect(r.querySelector('script, use')).toBeNull()
      expect(r.querySelector('rect')?.getAttribute('fill')).toBeNull()
      expect(r.querySelector('rect')?.getAttribute('width')).toBe('2')
    }],
    ['a forged style marker', '<span data-style="position: fixed">x</span>', (r) => expect(r.querySelector('span')?.getAttributeNames()).toEqual([])],
  ]
  it.each(dropped)('drops %s', (_n, html, check) => check(dom(sanitizeHtml(html))))

  it('keeps safe links and images', () => {
    const r = dom(sanitizeHtml('<a href="https://example.org">a</a><a href="notes/b.md">b</a><img src="data:image/png;base64,AAAA" alt="d">'))
    expect([...r.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://example.org', 'notes/b.md'])
    expect(r.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AAAA')
  })

  it('lets pasted KaTeX output through as HTML with its MathML', () => {
    const katexHtml = '<span class="katex"><span class="katex-mathml"><math xmlns="http://www.w3.org/1998/Math/MathML"><semantics><mrow><mi>x</mi></mrow><annotation encoding="application/x-tex">x</annotation></semantics></math></span><span class="katex-html" aria-hidden="true"><span class="base"><span class="strut" style="height:0.43em;"></span><span class="mord mathnormal">x</span></span></span></span>'
    const r = dom(renderMarkdown(katexHtml + '\n').html)
    expect(r.querySelector('pre.raw-html')).toBeNull()
    expect(r.querySelector('.katex math mi')?.textContent).toBe('x')
    expect(r.querySelector<HTMLElement>('.strut')?.dataset.style).toBe('height: 0.43em')
  })

  it('moves a kept style to data-style for the preview to apply', () => {
    const span = dom(sanitizeHtml('<span style="color: red; background-image: url(https://x/t.png); font-weight: bold">x</span>')).querySelector('span')!
    expect(span.hasAttribute('style')).toBe(false)
    expect(span.dataset.style).toBe('color: red; font-weight: bold')
  })
})

describe('filterStyle', () => {
  const cases: [string, string, string][] = [
    ['keeps listed properties', 'color: #333; margin-top: 4px', 'color: #333; margin-top: 4px'],
    ['drops a background through url(', 'background: url(https://x/a.png); color: red', 'color: red'],
    ['drops upper-case URL(', 'background:URL(x)', ''],
    ['drops image-set(', 'background: -webkit-image-set("a.png" 1x); color: blue', 'color: blue'],
    ['drops expression(', 'width: expression(alert(1))', ''],
    ['drops an escaped url', 'background: u\\72l(https://x/a.png); color: red', 'color: red'],
    ['drops an escaped property name', 'posit\\69on: fixed; color: red', 'color: red'],
    ['drops a comment inside a function name', 'background: ur/**/l(x)', ''],
    ['drops positioning', 'position: fixed; top: 0; left: 0; z-index: 9; transform: scale(2); color: red', 'color: red'],
    ['drops unknown and empty declarations', 'behavior: x; color:; ; color: red', 'color: red'],
    ['keeps a semicolon inside quotes', 'font-family: "a;b", serif', 'font-family: "a;b", serif'],
  ]
  it.each(cases)('%s', (_n, input, want) => expect(filterStyle(input)).toBe(want))
})

describe('sanitizeSnippet', () => {
  it('keeps only mark', () => {
    expect(sanitizeSnippet('a <mark class="x">b</mark> <img src=x onerror=1><b>c</b>')).toBe('a <mark>b</mark> c')
  })
})

describe('scopeDiagramStyles', () => {
  it('keeps only blocks scoped to the diagram id, without at-rules or nesting', () => {
    const css = [
      '#d1 .node rect{fill:#fff;}',
      '#d1{font-family:x}',
      '#d10 .x{color:red}',
      'body{display:none}',
      '#d1 .a, .b{color:red}',
      '@import url(https://x/y.css);',
      '@media print{#d1 .n{color:red}}',
      '#d1 .c{background:url(https://x/)}',
      '#d1 .e{& .f{color:red}}',
    ].join('\n')
    expect(scopeDiagramStyles(css, 'd1')).toBe('#d1 .node rect { fill:#fff; }\n#d1 { font-family:x }')
  })
})
