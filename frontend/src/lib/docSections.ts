/** The open document cut into sections for the model, and the changes of a revised section. */

export const sectionLimit = 6000

/** Where a line longer than the limit is cut: after a sentence end, else after a blank, else at the limit. */
function cutPoint(text: string, limit: number): number {
  const head = text.slice(0, limit)
  let sentence = -1
  for (const m of head.matchAll(/[.!?]["')\]]*\s/g)) sentence = m.index + m[0].length
  if (sentence > 0) return sentence
  const blank = head.lastIndexOf(' ')
  return blank > 0 ? blank + 1 : limit
}

/**
 * The text as sections of at most `limit` characters, each ending at a line
 * end where it can; joined again they give the text back exactly.
 */
export function splitSections(text: string, limit = sectionLimit): string[] {
  const pieces: string[] = []
  for (const line of text.match(/[^\n]*\n|[^\n]+$/g) ?? []) {
    let rest = line
    while (rest.length > limit) {
      const at = cutPoint(rest, limit)
      pieces.push(rest.slice(0, at))
      rest = rest.slice(at)
    }
    if (rest) pieces.push(rest)
  }
  const sections: string[] = []
  let current = ''
  for (const p of pieces) {
    if (current.length + p.length > limit && current) {
      sections.push(current)
      current = ''
    }
    current += p
  }
  if (current) sections.push(current)
  return sections
}

export interface TextChange {
  /** Offsets into the original text. */
  from: number
  to: number
  original: string
  replacement: string
}

/**
 * The line-level changes that turn `before` into `after`, as replacements of
 * whole lines (line feeds included) in `before`, offset by `base`.
 */
export function lineChanges(before: string, after: string, base = 0): TextChange[] {
  const a = before.match(/[^\n]*\n|[^\n]+$/g) ?? []
  const b = after.match(/[^\n]*\n|[^\n]+$/g) ?? []
  // Longest common subsequence of lines, compared without their line feed.
  const key = (s: string) => s.replace(/\n$/, '')
  const n = a.length
  const m = b.length
  const lcs: number[][] = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0))
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) lcs[i]![j] = key(a[i]!) === key(b[j]!) ? lcs[i + 1]![j + 1]! + 1 : Math.max(lcs[i + 1]![j]!, lcs[i]![j + 1]!)
  }
  const changes: TextChange[] = []
  let i = 0
  let j = 0
  let offset = base
  const starts: number[] = []
  for (const line of a) {
    starts.push(offset)
    offset += line.length
  }
  starts.push(offset)
  while (i < n || j < m) {
    if (i < n && j < m && key(a[i]!) === key(b[j]!)) {
      i++
      j++
      continue
    }
    const i0 = i
    const j0 = j
    while ((i < n || j < m) && !(i < n && j < m && key(a[i]!) === key(b[j]!))) {
      if (j >= m || (i < n && lcs[i + 1]![j]! >= lcs[i]![j + 1]!)) i++
      else j++
    }
    let original = a.slice(i0, i).join('')
    let replacement = b.slice(j0, j).join('')
    // A replaced last line without a line feed keeps the text's own ending.
    if (i === n && original.endsWith('\n') !== replacement.endsWith('\n') && i0 < i) {
      if (original.endsWith('\n')) replacement += '\n'
      else replacement = replacement.replace(/\n$/, '')
    }
    changes.push({ from: starts[i0]!, to: starts[i]!, original, replacement })
  }
  return changes.filter((c) => c.original !== c.replacement)
}
