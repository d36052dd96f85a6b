import { describe, expect, it } from 'vitest'
import { collectStyleValues, styleRules, withoutInlineStyles } from './docStyles'

describe('style rules of document values', () => {
  it('writes one rule per valid value, scoped, and skips anything else', () => {
    const css = styleRules(
      {
        textColor: ['#1e8e3e', '#1e8e3e', 'red', '#fff;} body { display: none'],
        highlightColor: ['#fff2cc'],
        fontSize: ['13', '10.5', '12;color:red'],
        fontFamily: ["Georgia", 'Comic "Sans"', "O'Neil Sans"],
        lineSpacing: ['1.15', '1e9'],
        widthPt: ['120'],
      },
      '[data-rt="x"]',
    )
    expect(css.split('\n')).toEqual(
      [
        '[data-rt="x"] [data-font-family="Georgia"] { font-family: "Georgia", var(--editor-font-family) }',
        `[data-rt="x"] [data-font-family="O'Neil Sans"] { font-family: "O\\'Neil Sans", var(--editor-font-family) }`,
        '[data-rt="x"] [data-font-size="10.5"] { font-size: 10.5pt }',
        '[data-rt="x"] [data-font-size="13"] { font-size: 13pt }',
        '[data-rt="x"] [data-highlight-color="#fff2cc"] { background-color: #fff2cc }',
        '[data-rt="x"] [data-line-spacing="1.15"] { line-height: 1.15 }',
        '[data-rt="x"] [data-text-color="#1e8e3e"] { color: #1e8e3e }',
        '[data-rt="x"] [data-width-pt="120"] { width: 120pt; height: auto }',
      ].sort(),
    )
  })

  it('collects the values in use and drops inline styles of document HTML', () => {
    const html = '<p data-line-spacing="1.5" style="line-height: 1.5"><span data-text-color="#c5221f" style="color: #c5221f">a</span></p>'
    const el = document.createElement('div')
    el.innerHTML = withoutInlineStyles(html)
    expect(el.innerHTML).toBe('<p data-line-spacing="1.5"><span data-text-color="#c5221f">a</span></p>')
    const values = collectStyleValues(el)
    expect(values.textColor).toEqual(['#c5221f'])
    expect(values.lineSpacing).toEqual(['1.5'])
    expect(values.fontSize).toEqual([])
  })
})
