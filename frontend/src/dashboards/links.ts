/** Outside links of cards (the links card, links inside a text card) and the text card's Markdown. */
import { openExternal } from '../api/client'
import { renderCardMarkdown } from '../lib/markdown'

/**
 * An address the system browser may open: http(s) with "//" or mailto, and
 * none of the characters that could break out of an address when a handler
 * passes it on (white space, controls, quotes, backslash, <>, {}, |, ^, `).
 */
export function openableUrl(url: unknown): url is string {
  if (typeof url !== 'string') return false
  if (!/^(?:https?:\/\/|mailto:)/i.test(url)) return false
  return !/[\s\u0000-\u001f\u007f"'\\<>{}|^`]/.test(url)
}

/** Opens an address that passes the check; returns whether it did. */
export function openCardUrl(url: unknown): boolean {
  if (!openableUrl(url)) return false
  openExternal(url)
  return true
}

/** A fenced `markdown`/`md` block loses its first opening line and the last matching close after it. */
export function unwrapMarkdownFence(text: string): string {
  const lines = text.split('\n')
  const open = lines.findIndex((l) => /^ {0,3}(`{3,}|~{3,})\s*(markdown|md)(\s.*)?$/i.test(l))
  if (open < 0) return text
  const fence = /^ {0,3}(`{3,}|~{3,})/.exec(lines[open]!)![1]!
  const close = new RegExp(`^ {0,3}${fence[0] === '`' ? '`' : '~'}{${fence.length},}\\s*$`)
  let end = -1
  for (let i = lines.length - 1; i > open; i--) {
    if (close.test(lines[i]!)) {
      end = i
      break
    }
  }
  if (end < 0) return text
  return [...lines.slice(0, open), ...lines.slice(open + 1, end), ...lines.slice(end + 1)].join('\n')
}

export function textCardHtml(markdown: string): string {
  return renderCardMarkdown(unwrapMarkdownFence(markdown))
}
