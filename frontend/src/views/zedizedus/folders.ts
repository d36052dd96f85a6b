/**
 * The zedizedus view's cards: one per top-level folder of the vault, with
 * its note count, its latest change, its colour and whether it sits in the
 * archive group.
 */
import type { FileTree } from '../../api/operations'
import { isNoteFile } from '../../lib/naming'
import { readJson, readRaw, removeKey, writeJson, writeRaw } from '../../lib/storage'

export type FolderSort = 'name' | 'recent' | 'items'
export const folderSorts: readonly FolderSort[] = ['name', 'recent', 'items']

export interface FolderCard {
  name: string
  path: string
  /** Notes anywhere below the folder. */
  notes: number
  /** Files and folders anywhere below the folder. */
  items: number
  /** Latest change of anything below it, Unix milliseconds; 0 when empty. */
  updated: number
}

export const storageKeys = {
  sort: 'zariva-zedizedus-sort',
  colours: 'zariva-zedizedu-colors',
  archived: 'zariva-zedizedu-archived',
  archiveOpen: 'zariva-zedizedus-archive-open',
} as const

export const colourIds = ['gray', 'blue', 'green', 'yellow', 'orange', 'red', 'purple', 'pink'] as const
export type ColourId = (typeof colourIds)[number]

function hidden(name: string): boolean {
  return name.startsWith('.')
}

function tally(node: FileTree, card: FolderCard): void {
  for (const child of node.children ?? []) {
    if (hidden(child.entry.name)) continue
    card.items++
    card.updated = Math.max(card.updated, child.entry.modtime)
    if (child.entry.isDir) tally(child, card)
    else if (isNoteFile(child.entry.name)) card.notes++
  }
}

/** A card for each visible top-level folder of the vault's tree. */
export function folderCards(tree: FileTree | null): FolderCard[] {
  const cards: FolderCard[] = []
  for (const child of tree?.children ?? []) {
    if (!child.entry.isDir || hidden(child.entry.name)) continue
    const card: FolderCard = { name: child.entry.name, path: child.entry.path, notes: 0, items: 0, updated: 0 }
    tally(child, card)
    cards.push(card)
  }
  return cards
}

const byName = (a: FolderCard, b: FolderCard) => a.name.localeCompare(b.name, undefined, { numeric: true, sensitivity: 'base' })

/** Name A–Z; recent: latest change first; items: most items first. Ties go by name. */
export function sortCards(cards: readonly FolderCard[], sort: FolderSort): FolderCard[] {
  const key = sort === 'recent' ? (c: FolderCard) => c.updated : sort === 'items' ? (c: FolderCard) => c.items : null
  return [...cards].sort((a, b) => (key ? key(b) - key(a) : 0) || byName(a, b))
}

const archiveWords = new Set(['archive', 'archives', 'archived', 'backup', 'backups'])

/** A folder whose name holds one of the archive words counts as archived until the user says otherwise. */
export function looksArchived(name: string): boolean {
  return name
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .some((word) => archiveWords.has(word))
}

export function isArchived(name: string, overrides: Readonly<Record<string, boolean>>): boolean {
  return overrides[name] ?? looksArchived(name)
}

/** The problem with a new zedizedu's name, or '' when it can be made. */
export function folderNameProblem(name: string, taken: readonly string[]): string {
  const n = name.trim()
  if (!n) return 'Enter a name for the zedizedu.'
  if (/[/\\]/.test(n)) return 'A zedizedu name cannot contain "/" or "\\".'
  if (n.startsWith('.')) return 'A zedizedu name cannot start with ".".'
  if (taken.some((t) => t.toLowerCase() === n.toLowerCase())) return `A zedizedu named "${n}" already exists.`
  return ''
}

function isBoolMap(v: unknown): v is Record<string, boolean> {
  return !!v && typeof v === 'object' && !Array.isArray(v) && Object.values(v).every((x) => typeof x === 'boolean')
}

function isColourMap(v: unknown): v is Record<string, ColourId> {
  return !!v && typeof v === 'object' && !Array.isArray(v) && Object.values(v).every((x) => (colourIds as readonly unknown[]).includes(x))
}

export function readSort(): FolderSort {
  const v = readRaw(storageKeys.sort)
  return v === 'recent' || v === 'items' ? v : 'name'
}

export function writeSort(sort: FolderSort): void {
  if (sort === 'name') removeKey(storageKeys.sort)
  else writeRaw(storageKeys.sort, sort)
}

export const readColours = () => readJson(storageKeys.colours, isColourMap, {})
export const writeColours = (m: Record<string, ColourId>) => writeJson(storageKeys.colours, m)
export const readArchived = () => readJson(storageKeys.archived, isBoolMap, {})
export const writeArchived = (m: Record<string, boolean>) => writeJson(storageKeys.archived, m)
export const readArchiveOpen = () => readRaw(storageKeys.archiveOpen) === '1'
export function writeArchiveOpen(open: boolean): void {
  if (open) writeRaw(storageKeys.archiveOpen, '1')
  else removeKey(storageKeys.archiveOpen)
}
