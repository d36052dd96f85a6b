import { describe, expect, it } from 'vitest'
import { tokensHtml } from './codeTokens'

describe('tokensHtml', () => {
  it('writes escaped text with the token styles as data', () => {
    const html = tokensHtml(
      [
        [{ content: 'if', color: '#D73A49' }, { content: ' (a < b && "x")', fontStyle: 0 }],
        [{ content: '// note', color: '#6A737D', fontStyle: 1 | 8 }, { content: 'B', fontStyle: 2 | 4 }],
      ],
      '#24292e',
      '#fff',
    )
    expect(html).toBe(
      '<pre class="shiki" data-style="background-color:#fff;color:#24292e" tabindex="0"><code>' +
        '<span class="line"><span data-style="color:#D73A49">if</span><span> (a &lt; b &amp;&amp; &quot;x&quot;)</span></span>\n' +
        '<span class="line"><span data-style="color:#6A737D;font-style:italic;text-decoration:line-through">// note</span><span data-style="font-weight:bold;text-decoration:underline">B</span></span>' +
        '</code></pre>',
    )
  })

  it.each([
    ['a colour that is not hexadecimal', 'red;background:url(x)'],
    ['a quote', '#fff" onclick="x'],
  ])('drops %s', (_n, color) => {
    const html = tokensHtml([[{ content: 'a', color }]], color, color)
    expect(html).toBe('<pre class="shiki" tabindex="0"><code><span class="line"><span>a</span></span></code></pre>')
  })
})
