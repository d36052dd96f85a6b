import { inserts } from './inserts'

/** One entry of the slash menu. */
export interface SlashCommand {
  id: string
  label: string
  group: 'AI' | 'Insert'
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
  ...ai.map(([id, label]) => ({ id, label, group: 'AI' as const })),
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
