/** Texts the insert menu writes into notes. */
export interface Insert {
  label: string
  text: () => string
}

/** Today's date in the long local form, e.g. "March 4, 2026". */
export function longDate(date: Date = new Date()): string {
  return date.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' })
}

/** "[[name]]" for a note, without ".md" and without "[" or "]". */
export function noteLink(fileName: string): string {
  return `[[${fileName.replace(/\.md$/, '').replace(/[[\]]/g, '')}]]`
}

/** A link to a file in the "attachments" folder beside the note; parentheses are encoded too. */
export function attachmentLink(fileName: string): string {
  const target = encodeURIComponent(fileName).replace(/[()]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)
  return `[${fileName}](attachments/${target})`
}

export const inserts: Insert[] = [
  { label: 'Task', text: () => '- [ ] ' },
  { label: 'Divider', text: () => '\n---\n' },
  { label: 'Table', text: () => '\n| Column 1 | Column 2 |\n| --- | --- |\n| Cell | Cell |\n' },
  { label: 'Code Block', text: () => '\n```\n\n```\n' },
  { label: 'Mermaid Diagram', text: () => '\n```mermaid\nflowchart TD\n  A[Start] --> B[End]\n```\n' },
  { label: 'Date', text: () => longDate() },
]
