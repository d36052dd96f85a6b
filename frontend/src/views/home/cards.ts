// The home view's own browser-stored state: which cards are hidden, the
// scratch pad of each vault with its colour, and the pinned note.
import { readJson, readRaw, removeKey, writeJson, writeRaw } from '../../lib/storage'
import { isTable, type Block, type Paragraph } from '../../lib/googleDocs/model'

export const homeKeys = {
  hidden: 'zariva-home-hidden-widgets',
  scratch: 'zariva-scratch-pad',
  scratchColor: 'zariva-scratch-pad-color',
  pinned: 'zariva-pinned-note',
} as const

export const homeCards = [
  { id: 'recent', title: 'Recent notes' },
  { id: 'zedizedus', title: 'Zedizedus' },
  { id: 'pinned', title: 'Pinned note' },
  { id: 'tasks', title: 'My tasks' },
  { id: 'scratch', title: 'Scratch pad' },
  { id: 'tags', title: 'Tags' },
  { id: 'calendar', title: 'Calendar' },
] as const

export type HomeCardId = (typeof homeCards)[number]['id']

const cardIds: readonly string[] = homeCards.map((c) => c.id)

function isList(v: unknown): v is unknown[] {
  return Array.isArray(v)
}

/** The hidden cards, known ids only, each once, in card order. */
export function readHidden(): HomeCardId[] {
  const stored = new Set(readJson(homeKeys.hidden, isList, []))
  return homeCards.map((c) => c.id).filter((id) => stored.has(id))
}

/** Stores the hidden cards; none hidden removes the key. */
export function writeHidden(ids: readonly string[]): HomeCardId[] {
  const set = new Set(ids)
  const list = homeCards.map((c) => c.id).filter((id) => set.has(id))
  if (list.length === 0) removeKey(homeKeys.hidden)
  else writeJson(homeKeys.hidden, list)
  return list
}

export function isCardId(id: string): id is HomeCardId {
  return cardIds.includes(id)
}

export function scratchKey(vault: string): string {
  return `${homeKeys.scratch}:${vault}`
}

export function readScratch(vault: string): string {
  return vault ? (readRaw(scratchKey(vault)) ?? '') : ''
}

export function writeScratch(vault: string, text: string): void {
  if (!vault) return
  if (text) writeRaw(scratchKey(vault), text)
  else removeKey(scratchKey(vault))
}

export const scratchColors = ['yellow', 'green', 'blue', 'pink', 'purple', 'gray'] as const
export type ScratchColor = (typeof scratchColors)[number]

export function readScratchColor(): ScratchColor {
  const v = readRaw(homeKeys.scratchColor)
  return (scratchColors as readonly string[]).includes(v ?? '') ? (v as ScratchColor) : 'yellow'
}

export function writeScratchColor(c: ScratchColor): void {
  writeRaw(homeKeys.scratchColor, c)
}

export type PinnedNote = { kind: 'local'; path: string; name: string; vault: string } | { kind: 'gdoc'; id: string; name: string }

function isPinned(v: unknown): v is PinnedNote {
  if (!v || typeof v !== 'object') return false
  const o = v as Record<string, unknown>
  if (typeof o.name !== 'string') return false
  if (o.kind === 'local') return typeof o.path === 'string' && o.path !== '' && typeof o.vault === 'string'
  return o.kind === 'gdoc' && typeof o.id === 'string' && o.id !== ''
}

/** The pinned note; a vault note pinned in another vault counts as none here. */
export function readPinned(vault: string): PinnedNote | null {
  const p = readJson<PinnedNote | null>(homeKeys.pinned, (v): v is PinnedNote | null => isPinned(v), null)
  return p && p.kind === 'local' && p.vault !== vault ? null : p
}

export function writePinned(p: PinnedNote | null): void {
  if (p) writeJson(homeKeys.pinned, p)
  else removeKey(homeKeys.pinned)
}

/**
 * The first `limit` characters of a note's text with its front matter,
 * links and formatting removed: what the pinned card shows.
 */
export function noteExcerpt(markdown: string, limit = 160): string {
  let t = markdown.replace(/\r\n?/g, '\n')
  t = t.replace(/^---\n[\s\S]*?\n---(?:\n|$)/, '')
  t = t
    .replace(/^(`{3,}|~{3,})[^\n]*\n([\s\S]*?)(?:\n\1[^\n]*|$)/gm, '$2')
    .replace(/<!--[\s\S]*?-->/g, ' ')
    .replace(/<\/?[A-Za-z][^>]*>/g, ' ')
    .replace(/!\[\[[^\]\n]*\]\]/g, ' ')
    .replace(/!\[[^\]\n]*\]\([^)\n]*\)/g, ' ')
    .replace(/\[\[([^\]|\n]+)\|([^\]\n]+)\]\]/g, '$2')
    .replace(/\[\[([^\]\n]+)\]\]/g, '$1')
    .replace(/\[([^\]\n]*)\]\([^)\n]*\)/g, '$1')
    .replace(/\[([^\]\n]*)\]\[[^\]\n]*\]/g, '$1')
    .replace(/^\s*\[[^\]\n]+\]:\s*\S+.*$/gm, ' ')
    .replace(/<?\b(?:https?|mailto):[^\s>)]+>?/g, ' ')
    .replace(/^\s{0,3}#{1,6}\s+/gm, '')
    .replace(/^\s{0,3}>\s?/gm, '')
    .replace(/^\s*(?:[-*+]|\d+[.)])\s+(?:\[[ xX]\]\s+)?/gm, '')
    .replace(/^\s*(?:[-*_]\s*){3,}$/gm, ' ')
    .replace(/^\s*\|?(?:\s*:?-+:?\s*\|)+\s*:?-*:?\s*$/gm, ' ')
    .replace(/\|/g, ' ')
    .replace(/(\*\*|__|~~|==)(.+?)\1/g, '$2')
    .replace(/(^|[^\w*])[*_]([^*_\n]+)[*_](?=[^\w*]|$)/g, '$1$2')
    .replace(/`+([^`\n]*)`+/g, '$1')
    .replace(/\\([\\`*_{}[\]()#+\-.!|>~])/g, '$1')
  return plainExcerpt(t, limit)
}

/** The plain text of a Google Doc's blocks: run texts only, so link targets and styles drop out. */
export function docText(blocks: readonly Block[]): string {
  const para = (p: Paragraph) => p.runs.map((r) => r.text ?? '').join('')
  return blocks.map((b) => (isTable(b) ? b.rows.flat().map((c) => c.paragraphs.map(para).join(' ')).join(' ') : para(b))).join('\n')
}

/** The first `limit` characters of a text, white space collapsed. */
export function plainExcerpt(text: string, limit = 160): string {
  return Array.from(text.replace(/\s+/g, ' ').trim()).slice(0, limit).join('')
}
