/** The tags view's checks and texts for renaming and merging tags. */
import type { TagCount, TagOpResult } from '../../api/operations'

export type TagSort = 'count' | 'name'

export function sortTags(tags: readonly TagCount[], sort: TagSort): TagCount[] {
  const byName = (a: TagCount, b: TagCount) => a.tag.localeCompare(b.tag, undefined, { numeric: true, sensitivity: 'base' })
  return [...tags].sort((a, b) => (sort === 'count' ? b.count - a.count : 0) || byName(a, b))
}

export function filterTags(tags: readonly TagCount[], query: string): TagCount[] {
  const q = query.trim().replace(/^#/, '').toLowerCase()
  return q ? tags.filter((t) => t.tag.toLowerCase().includes(q)) : [...tags]
}

/** "1 note", "3 notes". */
export function notesText(n: number): string {
  return `${n} ${n === 1 ? 'note' : 'notes'}`
}

/** The new name typed for a rename, without a leading "#". */
export function cleanTag(text: string): string {
  return text.trim().replace(/^#+/, '').trim()
}

/** Why a rename to `to` cannot go ahead, or ''. */
export function renameProblem(to: string): string {
  return cleanTag(to) ? '' : "the new tag name can't be empty"
}

/** Why `from` cannot be merged into `into`, or ''. Tags compare as exact text. */
export function mergeProblem(from: string, into: string, tags: readonly TagCount[]): string {
  const target = cleanTag(into)
  if (!target) return 'Enter the tag to merge into.'
  if (target === from) return `Choose a tag other than "#${from}" to merge into.`
  if (!tags.some((t) => t.tag === target)) return `No existing tag named "#${target}" -- the merge target must already exist.`
  return ''
}

export function renameConfirmText(from: string, to: string, count: number): string {
  return `Rename "#${from}" to "#${cleanTag(to)}" in ${notesText(count)}? Every note that carries the tag is rewritten.`
}

export function mergeConfirmText(from: string, into: string, count: number): string {
  return `Merge "#${from}" into "#${cleanTag(into)}"? The tag is replaced in ${notesText(count)}.`
}

/** The toast after a rename or merge; encrypted notes are left alone and said so. */
export function resultText(result: TagOpResult, from: string, to: string, merged = false): string {
  const base = merged
    ? `Merged "#${from}" into "#${to}": ${notesText(result.updated)} carry it now`
    : `Renamed "#${from}" to "#${to}" in ${notesText(result.updated)}`
  return result.skipped ? `${base}; ${notesText(result.skipped)} left unchanged because ${result.skipped === 1 ? 'it is' : 'they are'} encrypted` : base
}
