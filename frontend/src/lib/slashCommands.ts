import { inserts } from './inserts'

/** One entry of the slash menu. */
export interface SlashCommand {
  id: string
  label: string
  group: 'AI' | 'Insert'
  /** The writing assistant's command id of an AI command. */
  ai?: string
  /** The text that replaces "/query"; absent for commands that are not available yet. */
  text?: () => string
  /** Picks a file and inserts the link to its copy beside the note. */
  attach?: boolean
  /** Opens the inline task or event form at the cursor. */
  form?: 'task' | 'event'
  /** Asks for a value first (a link). */
  prompt?: { title: string; message: string; value: string; build: (answer: string) => string }
}

const ai: [string, string][] = [
  ['continue', 'Continue Writing'],
  ['rephrase', 'Rephrase'],
  ['expand', 'Expand'],
  ['shorten', 'Shorten'],
  ['professional', 'Professional Tone'],
  ['format-document', 'Format Document'],
  ['casual', 'Casual Tone'],
  ['fix-spelling', 'Fix Spelling'],
  ['summary', 'Summarize'],
  ['tl-dr', 'TL;DR'],
]

const text = (label: string) => inserts.find((i) => i.label === label)!.text

export const slashCommands: SlashCommand[] = [
  ...ai.map(([id, label]) => ({ id, label, group: 'AI' as const, ai: id })),
  { id: 'code', label: 'Code Block', group: 'Insert', text: text('Code Block') },
  { id: 'task', label: 'Task', group: 'Insert', form: 'task' },
  { id: 'todo', label: 'To-do', group: 'Insert', form: 'task' },
  { id: 'event', label: 'Calendar event', group: 'Insert', form: 'event' },
  { id: 'date', label: "Today's date", group: 'Insert', text: text('Date') },
  { id: 'table', label: 'Table', group: 'Insert', text: text('Table') },
  { id: 'divider', label: 'Divider', group: 'Insert', text: text('Divider') },
  {
    id: 'link',
    label: 'Link',
    group: 'Insert',
    prompt: { title: 'Insert link', message: 'Web address', value: 'https://', build: (url) => `[](${url})` },
  },
  {
    id: 'note-link',
    label: 'Note link',
    group: 'Insert',
    prompt: { title: 'Note link', message: 'Name of the note:', value: '', build: (name) => `[[${name.replace(/\.md$/, '').replace(/[[\]]/g, '')}]]` },
  },
  { id: 'image', label: 'Image', group: 'Insert' },
  { id: 'attachment', label: 'Attachment', group: 'Insert', attach: true },
  { id: 'drive', label: 'Google Drive file', group: 'Insert' },
  { id: 'audio', label: 'Audio recording', group: 'Insert' },
  { id: 'sketch', label: 'Sketch', group: 'Insert' },
  { id: 'mermaid', label: 'Mermaid diagram', group: 'Insert', text: text('Mermaid Diagram') },
  { id: 'drawio', label: 'Diagram (draw.io)', group: 'Insert' },
]

/** Whether the command does something yet (the others are marked "Soon"). */
export function available(c: SlashCommand): boolean {
  return Boolean(c.ai || c.text || c.prompt || c.attach || c.form)
}

/** How much text before the cursor an AI command works on. */
export const aiContextChars = 100

/**
 * The text an AI command works on: at most `limit` characters before `at`,
 * without the word the limit cuts at its start and without blanks at its
 * ends; `from` and `to` are its offsets in `text`.
 */
export function textBefore(text: string, at: number, limit = aiContextChars): { from: number; to: number; text: string } {
  let from = Math.max(0, at - limit)
  if (from > 0 && /\S/.test(text[from - 1]!)) {
    const blank = text.slice(from, at).search(/\s/)
    from = blank < 0 ? at : from + blank
  }
  let to = at
  while (from < to && /\s/.test(text[from]!)) from++
  while (to > from && /\s/.test(text[to - 1]!)) to--
  return { from, to, text: text.slice(from, to) }
}

/** The AI commands that rewrite the text they are given, in its place. */
const rewrites = new Set(['rephrase', 'expand', 'shorten', 'professional', 'casual', 'fix-spelling'])

/**
 * What an AI command of the slash menu does, in the note `text` from which
 * its "/query" was taken out at `at`: the whole note goes through the
 * format pass, or `input` goes to the writing assistant and its answer,
 * after `prefix`, is suggested in place of `from`…`to` (`original`).
 * Rewrites replace the text they were given; Summarize and TL;DR go where
 * the command was typed; Continue Writing follows after a blank line.
 */
export type SlashAIPlan =
  | { kind: 'format' }
  | { kind: 'suggest'; input: string; from: number; to: number; original: string; prefix: string }

export function slashAIPlan(command: string, text: string, at: number): SlashAIPlan {
  if (command === 'format-document') return { kind: 'format' }
  const source = textBefore(text, at)
  if (rewrites.has(command)) return { kind: 'suggest', input: source.text, from: source.from, to: source.to, original: source.text, prefix: '' }
  const before = text.slice(0, at)
  const prefix = command !== 'continue' || !before.trim() || /\n[ \t]*\n[ \t]*$/.test(before) ? '' : /\n[ \t]*$/.test(before) ? '\n' : '\n\n'
  return { kind: 'suggest', input: source.text, from: at, to: at, original: '', prefix }
}

/** Commands whose label contains `query`, ignoring case. */
export function filterCommands(query: string): SlashCommand[] {
  const q = query.toLowerCase()
  return slashCommands.filter((c) => c.label.toLowerCase().includes(q))
}

/** Where the menu goes: below the cursor, else above it, kept 10 px inside the window. */
export function menuPosition(
  cursor: { left: number; top: number; bottom: number },
  viewport: { width: number; height: number },
  size = { width: 280, height: 350 },
  margin = 10,
): { left: number; top: number } {
  const left = Math.max(margin, Math.min(cursor.left, viewport.width - size.width - margin))
  const below = cursor.bottom + 4
  const top = below + size.height <= viewport.height - margin ? below : Math.max(margin, cursor.top - 4 - size.height)
  return { left, top }
}
