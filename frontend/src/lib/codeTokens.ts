/**
 * Highlighted code as HTML built from the highlighter's tokens. The token
 * styles go into `data-style` (applied through the CSS object model), so the
 * page never parses a style attribute, which its policy would report; the
 * text is escaped and only theme colours and fixed font styles are written.
 */

export interface CodeToken {
  content: string
  color?: string
  /** Flags: 1 italic, 2 bold, 4 underline, 8 strikethrough. */
  fontStyle?: number
}

const colour = /^#[0-9a-fA-F]{3,8}$/

function escape(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

function tokenStyle(t: CodeToken): string {
  const out: string[] = []
  if (t.color && colour.test(t.color)) out.push(`color:${t.color}`)
  const f = t.fontStyle ?? 0
  if (f > 0) {
    if (f & 1) out.push('font-style:italic')
    if (f & 2) out.push('font-weight:bold')
    const lines = [f & 4 ? 'underline' : '', f & 8 ? 'line-through' : ''].filter(Boolean)
    if (lines.length) out.push(`text-decoration:${lines.join(' ')}`)
  }
  return out.join(';')
}

/** `<pre class="shiki">` with one `span.line` per line and one span per token. */
export function tokensHtml(lines: readonly (readonly CodeToken[])[], fg?: string, bg?: string): string {
  const pre = [bg && colour.test(bg) ? `background-color:${bg}` : '', fg && colour.test(fg) ? `color:${fg}` : ''].filter(Boolean).join(';')
  const body = lines
    .map((line) => {
      const spans = line.map((t) => {
        const style = tokenStyle(t)
        return `<span${style ? ` data-style="${style}"` : ''}>${escape(t.content)}</span>`
      })
      return `<span class="line">${spans.join('')}</span>`
    })
    .join('\n')
  return `<pre class="shiki"${pre ? ` data-style="${pre}"` : ''} tabindex="0"><code>${body}</code></pre>`
}
