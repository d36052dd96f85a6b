import type { ProofreadFinding } from '../api/operations'

/** The text with the first occurrence of the finding's quote replaced, or null when the quote is gone. */
export function applyFinding(text: string, f: ProofreadFinding): string | null {
  if (!f.quote) return null
  const at = text.indexOf(f.quote)
  return at < 0 ? null : text.slice(0, at) + f.suggestion + text.slice(at + f.quote.length)
}

/** Findings of a text that still apply, most severe first, in their order otherwise. */
export function liveFindings(text: string, findings: readonly ProofreadFinding[]): ProofreadFinding[] {
  const rank = { high: 0, medium: 1, low: 2 }
  return findings.filter((f) => f.quote && text.includes(f.quote)).sort((a, b) => rank[a.severity] - rank[b.severity])
}

/** The rewrite commands a selection offers, with the command ids of the writing assistant. */
export const selectionActions: [id: string, label: string][] = [
  ['rephrase', 'Rephrase'],
  ['expand', 'Expand'],
  ['shorten', 'Shorten'],
  ['professional', 'Professional Tone'],
  ['casual', 'Casual Tone'],
  ['fix-spelling', 'Fix Spelling'],
  ['summary', 'Summarize'],
  ['tl-dr', 'TL;DR'],
]

/** The assistant answers some failures in its text; those begin with "Error:". */
export function isErrorReply(reply: string): boolean {
  return reply.startsWith('Error:')
}
