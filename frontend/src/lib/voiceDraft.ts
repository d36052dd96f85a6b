// Drafting a new document from a spoken or typed prompt: the text the
// writing model is given, with the optional Drive and vault context, and the
// title the new document gets.

/** The action of the writing model that writes its input out as a document. */
export const draftAction = 'draft-as:document'

export interface DraftContext {
  driveFiles: string[]
  vaultNotes: string[]
}

export function draftInput(prompt: string, ctx: DraftContext): string {
  let out = prompt.trim()
  if (ctx.driveFiles.length) out += `\n\nRelated Google Drive files:\n${ctx.driveFiles.map((n) => `- ${n}`).join('\n')}`
  if (ctx.vaultNotes.length) out += `\n\nRelated notes of the vault:\n${ctx.vaultNotes.map((n) => `- ${n}`).join('\n')}`
  return out
}

const clip = (s: string, n: number) => (s.length > n ? `${s.slice(0, n).trimEnd()}…` : s)

/** The draft's first heading or line, else the prompt's start. */
export function draftTitle(draft: string, prompt: string): string {
  for (const line of draft.split('\n')) {
    const t = line.replace(/^\s*#{1,6}\s+/, '').replace(/[*_`]/g, '').trim()
    if (t) return clip(t, 80)
  }
  return clip(prompt.trim().split('\n')[0]!.trim(), 60) || 'Untitled document'
}
