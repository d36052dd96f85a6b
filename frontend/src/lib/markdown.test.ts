import { describe, expect, it } from 'vitest'
import { renderMarkdown, widgetFields } from './markdown'

function dom(html: string): HTMLElement {
  const div = document.createElement('div')
  div.innerHTML = html
  return div
}

describe('note links', () => {
  const cases: [string, string, { name: string; label: string } | null][] = [
    ['name and label', '[[Plan|my plan]]', { name: 'Plan', label: 'my plan' }],
    ['name only, trimmed', 'see [[  Budget 2026 ]] now', { name: 'Budget 2026', label: 'Budget 2026' }],
    ['a blank pair', '[[ ]]', null],
    ['an empty label', '[[Plan| ]]', null],
    ['a line break inside', '[[Pl\nan]]', null],
    ['a bracket inside', '[[Pl]an]]', null],
  ]
  it.each(cases)('%s', (_n, text, want) => {
    const links = dom(renderMarkdown(text).html).querySelectorAll('a.note-link')
    if (!want) {
      expect(links).toHaveLength(0)
      expect(dom(renderMarkdown(text).html).textContent).toContain('[[')
      return
    }
    expect(links).toHaveLength(1)
    const a = links[0] as HTMLElement
    expect(a.dataset.note).toBe(want.name)
    expect(a.textContent).toBe(want.label)
    expect(a.title).toBe(`Open note "${want.name}"`)
  })

  it('escapes a name that holds markup', () => {
    const a = dom(renderMarkdown('[[<img src=x onerror=alert(1)>]]').html).querySelector('a.note-link') as HTMLElement
    expect(a.querySelector('img')).toBeNull()
    expect(a.dataset.note).toBe('<img src=x onerror=alert(1)>')
  })
})

describe('rendering', () => {
  it('turns single line breaks into breaks, plain addresses into links and quotes into typographic ones', () => {
    const root = dom(renderMarkdown('one\ntwo "quoted" https://example.org/x and mail@example.org').html)
    expect(root.querySelector('br')).not.toBeNull()
    expect([...root.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://example.org/x', 'mailto:mail@example.org'])
    expect(root.textContent).toContain('“quoted”')
  })

  it('numbers code blocks with the rendering nonce and keeps their text', () => {
    const r = renderMarkdown('```python\nprint(1)\n```\n\n```\nplain <b>\n```\n', 'ab'.repeat(16))
    expect(r.blocks).toEqual([{ code: 'print(1)\n', lang: 'python' }, { code: 'plain <b>\n', lang: '' }])
    const blocks = dom(r.html).querySelectorAll<HTMLElement>('.code-block')
    expect([...blocks].map((b) => [b.dataset.nonce, b.dataset.index])).toEqual([['ab'.repeat(16), '0'], ['ab'.repeat(16), '1']])
    expect(blocks[1]!.textContent).toBe('plain <b>\n')
  })

  it('gives every rendering a fresh 32-digit nonce', () => {
    const a = renderMarkdown('x').nonce
    expect(a).toMatch(/^[0-9a-f]{32}$/)
    expect(renderMarkdown('x').nonce).not.toBe(a)
  })

  it('makes a mermaid fence a diagram placeholder holding its source', () => {
    const el = dom(renderMarkdown('```mermaid\ngraph TD\n  A-->B\n```').html).querySelector('.mermaid-block')
    expect(el?.textContent).toBe('graph TD\n  A-->B\n')
  })
})

describe('task list items', () => {
  const cases: [string, string, (boolean | null)[], string[]][] = [
    ['open and done, loose or tight', '- [ ] buy\n- [x] paid\n- [X] sent\n', [false, true, true], ['buy', 'paid', 'sent']],
    ['a plain item stays a bullet', '- [ ] one\n- two\n- [] three\n', [false, null, null], ['one', 'two', '[] three']],
    ['numbered and nested', '1. [ ] first\n   - [x] inner\n', [false, true], ['first', 'inner']],
    ['brackets elsewhere are text', 'see [ ] here\n\n- a [x] b\n', [null], ['a [x] b']],
  ]
  it.each(cases)('%s', (_n, text, boxes, labels) => {
    const root = dom(renderMarkdown(text).html)
    const items = [...root.querySelectorAll('li')]
    expect(items.map((li) => {
      const box = li.querySelector(':scope > input, :scope > p > input') as HTMLInputElement | null
      return box ? box.checked : null
    })).toEqual(boxes)
    for (const li of items) {
      const box = li.querySelector(':scope > input, :scope > p > input') as HTMLInputElement | null
      if (box) {
        expect(box.type).toBe('checkbox')
        expect(box.disabled).toBe(true)
        expect(li.classList.contains('task-item')).toBe(true)
      }
    }
    expect(items.map((li) => (li.firstChild?.parentElement === li ? [...li.childNodes].filter((n) => n.nodeName !== 'UL' && n.nodeName !== 'OL').map((n) => n.textContent).join('') : '').trim())).toEqual(labels)
  })
})

describe('widget cards', () => {
  const cases: [string, string, string, string][] = [
    ['title and type', 'id: w1\ntitle: "Open tasks"  # shown on top\ntype: tasks', 'Open tasks', 'tasks'],
    ['id when there is no title', "id: 'weekly'", 'weekly', 'widget'],
    ['neither', 'query: x', 'Dashboard widget', 'widget'],
  ]
  it.each(cases)('%s', (_n, body, title, badge) => {
    const card = dom(renderMarkdown('```widget\n' + body + '\n```').html).querySelector('.widget-card')!
    expect(card.querySelector('.widget-title')?.textContent).toBe(title)
    expect(card.querySelector('.widget-badge')?.textContent).toBe(badge)
    expect(card.querySelector('.widget-body')?.textContent).toBe(body + '\n')
  })

  it('reads fields without the comment and keeps a hash inside a value', () => {
    expect(widgetFields('title: C# notes # lang\nbad line\n  type : list')).toEqual({ title: 'C# notes', type: 'list' })
  })
})

describe('formulas', () => {
  it('keep their backslashes and plain quotes for the mathematics renderer', () => {
    const text = dom(renderMarkdown('area $\\frac{a}{b}\\,\\{x\\}$ and "q" -- $$\\int_0^1 x\\,dx$$').html).textContent
    expect(text).toContain('$\\frac{a}{b}\\,\\{x\\}$')
    expect(text).toContain('$$\\int_0^1 x\\,dx$$')
    expect(text).toContain('“q”')
  })
})

describe('front matter', () => {
  it('shows the block as keys and values above the body, never as headings or rules', () => {
    const text = '---\ntitle: Plan\ntags:\n  - a\n  - b\nsummary: Long text\n---\n# Body\n\nText\n'
    const el = dom(renderMarkdown(text).html)
    const fm = el.querySelector('dl.front-matter')!
    expect([...fm.querySelectorAll('dt')].map((d) => d.textContent)).toEqual(['title', 'tags', 'summary'])
    expect([...fm.querySelectorAll('.fm-item')].map((d) => d.textContent)).toEqual(['a', 'b'])
    expect([...el.querySelectorAll('h1, h2')].map((h) => h.textContent)).toEqual(['Body'])
    expect(el.querySelectorAll('hr, ul')).toHaveLength(0)
  })
  it('leaves a note without front matter as it is', () => {
    const el = dom(renderMarkdown('Title\n---\n').html)
    expect(el.querySelector('dl.front-matter')).toBeNull()
    expect(el.querySelector('h2')?.textContent).toBe('Title')
  })
})

describe('images and direction', () => {
  it('loads relative images from the vault and blocks those outside it', () => {
    const ctx = { notePath: '/v/Notes/Today.md', vaultPath: '/v' }
    const el = dom(renderMarkdown('![p](../Attachments/photo.jpg) ![o](../../x.png) <img src="a.png"> ![w](https://e.org/w.png)', undefined, ctx).html)
    const srcs = [...el.querySelectorAll('img')].map((i) => i.getAttribute('src'))
    expect(srcs).toEqual(['/vault-file/Attachments/photo.jpg', null, '/vault-file/Notes/a.png', 'https://e.org/w.png'])
  })
  it('gives every block its own direction', () => {
    const el = dom(renderMarkdown('# عنوان\n\nمرحبا، كيف حالك؟\n\n- שלום\n\n> quote\n\n| a |\n|---|\n| b |\n').html)
    for (const sel of ['h1', 'p', 'li', 'blockquote', 'th', 'td']) expect(el.querySelector(sel)?.getAttribute('dir'), sel).toBe('auto')
  })
})
