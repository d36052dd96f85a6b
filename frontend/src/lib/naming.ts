/** Naming rules for new and copied notes. */

/** "Untitled.md", else "Untitled 2.md", "Untitled 3.md", … : the first name not in `taken`. */
export function nextUntitledName(taken: Iterable<string>): string {
  const names = new Set(taken)
  if (!names.has('Untitled.md')) return 'Untitled.md'
  for (let n = 2; ; n++) {
    const name = `Untitled ${n}.md`
    if (!names.has(name)) return name
  }
}

/**
 * The name of a copy of `name`: "<stem> copy.md", else "<stem> copy 2.md", … .
 * A name without ".md" gets no extension.
 */
export function duplicateName(name: string, taken: Iterable<string>): string {
  const names = new Set(taken)
  const md = name.endsWith('.md')
  const stem = md ? name.slice(0, -3) : name
  const ext = md ? '.md' : ''
  const first = `${stem} copy${ext}`
  if (!names.has(first)) return first
  for (let n = 2; ; n++) {
    const candidate = `${stem} copy ${n}${ext}`
    if (!names.has(candidate)) return candidate
  }
}

/** Files that open in the editor. */
export function isNoteFile(name: string): boolean {
  return name.endsWith('.md') || name.endsWith('.markdown')
}

/** A leading "12_" or "07-" shown apart from the rest of the name. */
export function splitNumberPrefix(name: string): { prefix: string; rest: string } {
  const m = /^(\d+[_-])(.+)$/.exec(name)
  return m ? { prefix: m[1]!, rest: m[2]! } : { prefix: '', rest: name }
}
