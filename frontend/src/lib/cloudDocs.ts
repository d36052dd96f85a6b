// What the Google and iCloud document workspaces share: the Drive listing
// order, the recently opened documents kept in browser storage, and the
// document sessions the rich-text editor works on.
import { App, GoogleAPI } from '../api/client'
import type { DrivePermission, DriveFile, ICloudDoc, MigrationResult } from '../api/operations'
import { GoogleDocSession, DocsError, fromWireStructure, saveMessages, type DocsBackend } from './googleDocs/session'
import { readJson, readRaw, writeJson } from './storage'
import { cleanText, isTable, type Block } from './googleDocs/model'
import { htmlToBlocks } from './googleDocs/html'

export const folderMime = 'application/vnd.google-apps.folder'
export const docMime = 'application/vnd.google-apps.document'

export function isFolder(f: DriveFile): boolean {
  return f.mimeType === folderMime || f.shortcutDetails?.targetMimeType === folderMime
}

export function isGoogleDoc(f: DriveFile): boolean {
  return f.mimeType === docMime || f.shortcutDetails?.targetMimeType === docMime
}

/** The id a file opens as: a shortcut opens its target. */
export function targetId(f: DriveFile): string {
  return f.shortcutDetails?.targetId || f.id
}

// ---- recently opened documents ----

export type CloudProvider = 'google' | 'icloud'

export interface RecentDoc {
  id: string
  title: string
  /** Milliseconds since the epoch. */
  openedAt: number
}

export const recentDocsKey = 'zariva-recent-docs'
export const recentDocsCap = 8

type RecentDocs = Record<CloudProvider, RecentDoc[]>

function isRecentList(v: unknown): v is RecentDoc[] {
  return Array.isArray(v) && v.every((d) => d && typeof d.id === 'string' && typeof d.title === 'string' && typeof d.openedAt === 'number')
}

function isRecentDocs(v: unknown): v is Partial<RecentDocs> {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false
  const o = v as Record<string, unknown>
  return (o.google === undefined || isRecentList(o.google)) && (o.icloud === undefined || isRecentList(o.icloud))
}

export function readRecentDocs(): RecentDocs {
  const stored = readJson(recentDocsKey, isRecentDocs, {})
  return { google: (stored.google ?? []).slice(0, recentDocsCap), icloud: (stored.icloud ?? []).slice(0, recentDocsCap) }
}

/** Puts a document first in its provider's list, at most eight long. */
export function rememberOpened(provider: CloudProvider, doc: { id: string; title: string }, now = Date.now()): RecentDoc[] {
  const all = readRecentDocs()
  all[provider] = [{ id: doc.id, title: doc.title, openedAt: now }, ...all[provider].filter((d) => d.id !== doc.id)].slice(0, recentDocsCap)
  writeJson(recentDocsKey, all)
  return all[provider]
}

// ---- recent destinations of "Move to" ----

export interface FolderRef {
  id: string
  name: string
}

export const moveRecentKey = 'zedizedu-moveto-recent'
export const moveRecentCap = 5

function isFolderList(v: unknown): v is FolderRef[] {
  return Array.isArray(v) && v.every((f) => f && typeof f.id === 'string' && typeof f.name === 'string')
}

export function readMoveRecent(): FolderRef[] {
  return readJson(moveRecentKey, isFolderList, []).slice(0, moveRecentCap)
}

/** Puts a destination first, at most five, one per folder id. */
export function rememberMoveDestination(folder: FolderRef): FolderRef[] {
  const list = [{ id: folder.id, name: folder.name }, ...readMoveRecent().filter((f) => f.id !== folder.id)].slice(0, moveRecentCap)
  writeJson(moveRecentKey, list)
  return list
}

// ---- listing order ----

/** One entry of a document listing, whatever the provider. */
export interface DocItem {
  id: string
  name: string
  kind: 'folder' | 'doc' | 'file'
  modifiedTime?: string
  starred?: boolean
  encrypted?: boolean
  /** Where the provider's own web page shows it. */
  link?: string
  /** The parent folder, where the listing knows it. */
  parentId?: string
  mimeType?: string
}

export type DriveSort = 'opened' | 'title'

export const driveSortLabels: Record<DriveSort, string> = { opened: 'Last opened by me', title: 'Title A–Z' }

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })

/**
 * Folders first, then the rest. "Title A–Z" orders by name; "Last opened by
 * me" puts the documents opened here first, newest first, and the rest by
 * their modified time, newest first.
 */
export function sortItems(items: readonly DocItem[], sort: DriveSort, recent: readonly RecentDoc[]): DocItem[] {
  const opened = new Map(recent.map((d) => [d.id, d.openedAt]))
  const byName = (a: DocItem, b: DocItem) => collator.compare(a.name, b.name)
  const byOpened = (a: DocItem, b: DocItem) => {
    const oa = opened.get(a.id) ?? -1
    const ob = opened.get(b.id) ?? -1
    if (oa !== ob) return ob - oa
    const ma = Date.parse(a.modifiedTime ?? '') || 0
    const mb = Date.parse(b.modifiedTime ?? '') || 0
    return mb - ma || byName(a, b)
  }
  const cmp = sort === 'title' ? byName : byOpened
  return [...items].sort((a, b) => Number(b.kind === 'folder') - Number(a.kind === 'folder') || cmp(a, b))
}

/** A Drive file as a listing entry; a shortcut stands for its target. */
export function driveItem(f: DriveFile): DocItem {
  return {
    id: targetId(f),
    name: f.name,
    kind: isFolder(f) ? 'folder' : isGoogleDoc(f) ? 'doc' : 'file',
    modifiedTime: f.modifiedTime,
    starred: f.starred === true,
    encrypted: f.appProperties?.zarivaEncrypted === 'true',
    link: f.webViewLink,
    parentId: f.parents?.[0],
    mimeType: f.shortcutDetails?.targetMimeType || f.mimeType,
  }
}

// ---- document sessions of the rich-text editor ----

/** One tab of a document as the editor shows it. */
export interface RichTab {
  id: string
  title: string
  html: string
  nestingLevel: number
  unsupported: string[]
  enlargedParagraphs: number
  /** Why the tab can only be read, when it can. */
  readOnly?: string
}

/** A document the rich-text editor loads and saves. */
export interface RichDocument {
  readonly docId: string
  readonly tabs: RichTab[]
  activeTab: string
  /** Whether the document has tabs of its own that can be added, renamed and deleted. */
  readonly hasTabs: boolean
  load(tabId?: string): Promise<RichTab[]>
  save(tabId: string, html: string): Promise<void>
  addTab?(title: string): Promise<RichTab>
  renameTab?(tabId: string, title: string): Promise<void>
  deleteTab?(tabId: string): Promise<void>
  fixEnlargedText?(tabId: string): Promise<string>
}

/** The Docs operations of the back end, as the Google session calls them. */
export const googleDocsBackend: DocsBackend = {
  getStructure: async (id) => fromWireStructure(await GoogleAPI.GoogleDocGetStructure(id)),
  updateStructure: async (id, requests, fills) => void (await GoogleAPI.GoogleDocUpdateStructure(id, requests, fills)),
  updateTabStructure: async (id, tab, requests, fills) => void (await GoogleAPI.GoogleDocUpdateTabStructure(id, tab, requests, fills)),
  updateSegments: async (id, tab, revision, segments) => void (await GoogleAPI.GoogleDocUpdateSegments(id, tab, revision, segments)),
  addTab: async (id, title, parent) => ({ id: (await GoogleAPI.GoogleDocAddTab(id, title, parent ?? '')).id ?? '' }),
  renameTab: async (id, tab, title) => void (await GoogleAPI.GoogleDocRenameTab(id, tab, title)),
  deleteTab: async (id, tab) => void (await GoogleAPI.GoogleDocDeleteTab(id, tab)),
  fixEnlargedText: (id, tab) => GoogleAPI.GoogleDocFixEnlargedText(id, tab),
}

export const targetedSaveKey = 'zariva-docs-targeted-save'

/** Reads a file as Base64 without the data-URL prefix. */
export function fileToBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''))
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(file)
  })
}

/** Uploads an image for a Google Doc; the public address the Doc shows it by. */
export async function uploadDriveImage(file: File): Promise<string> {
  const name = file.name || `image.${file.type.split('/')[1] ?? 'png'}`
  return (await GoogleAPI.GoogleDriveUploadImage(name, file.type, await fileToBase64(file))).url
}

/** Targeted saves are on unless the setting holds "0". */
export function targetedSavesOn(): boolean {
  return readRaw(targetedSaveKey) !== '0'
}

export class GoogleRichDocument extends GoogleDocSession implements RichDocument {
  readonly hasTabs = true
  constructor(docId: string, backend: DocsBackend = googleDocsBackend) {
    super(docId, backend, targetedSavesOn)
  }
}

function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

/** Document text as editor HTML: HTML stays, plain text becomes one paragraph per line. */
export function contentToHtml(content: string): string {
  if (/^\s*</.test(content)) return content
  const lines = cleanText(content).split('\n')
  return lines.map((l) => (l ? `<p>${escapeHtml(l)}</p>` : '<p></p>')).join('')
}

export const icloudMessages = {
  conflict: "This document was edited elsewhere and your change wasn't saved -- reopen it to see the latest version before editing again.",
  failed: "Couldn't save this document -- check your connection and try again",
}

/** The back end's words for a CloudKit sign-in that must be made again. */
export function signInEnded(message: string): boolean {
  return message.includes('re-authentication required')
}

/** The signed-out notice's text, for what the view shows. */
export function signedOutMessage(what: string): string {
  return `Your sign-in has ended. Connect your account again to see ${what} here.`
}

/** The back end's words for encrypted content that needs the vault unlocked. */
export function vaultLocked(message: string): boolean {
  return message.includes('vault is locked')
}

/** Runs the given loads and saves of one document one after another, in order. */
export function serialQueue(): <T>(fn: () => Promise<T>) => Promise<T> {
  let chain: Promise<unknown> = Promise.resolve()
  return (fn) => {
    const next = chain.then(fn, fn)
    chain = next.catch(() => undefined)
    return next
  }
}

/**
 * A CloudKit document: one tab, saved whole. Each save carries the change
 * tag of the version the editor holds, so a newer version written elsewhere
 * is never overwritten; a save answers the tag of the version it wrote.
 */
export class ICloudRichDocument implements RichDocument {
  readonly hasTabs = false
  tabs: RichTab[] = []
  activeTab = ''
  private tag = ''
  private readonly queue = serialQueue()

  constructor(readonly docId: string) {}

  load(): Promise<RichTab[]> {
    return this.queue(async () => {
      const doc: ICloudDoc = await App.ICloudDocsGet(this.docId)
      this.tag = doc.recordChangeTag ?? ''
      this.tabs = [{ id: '', title: doc.title || 'Untitled', html: contentToHtml(doc.content ?? ''), nestingLevel: 0, unsupported: [], enlargedParagraphs: 0 }]
      return this.tabs
    })
  }

  save(_tabId: string, html: string): Promise<void> {
    return this.queue(async () => {
      if (this.tabs[0]) this.tabs[0].html = html
      try {
        this.tag = await App.ICloudDocsUpdateContent(this.docId, html, this.tag || null)
      } catch (e) {
        const text = e instanceof Error ? e.message : String(e)
        if (signInEnded(text)) throw e
        throw new DocsError(text.includes('changed since it was last fetched') ? icloudMessages.conflict : icloudMessages.failed)
      }
    })
  }
}

/** The Drive's answer when a Word file changed after it was opened. */
export const wordConflict = 'google drive: file was modified elsewhere since it was last read'

/** True for the save failures after which the document must be loaded again. */
export function needsReload(message: string): boolean {
  return message === saveMessages.conflict || message === saveMessages.stale || message === icloudMessages.conflict || message === wordConflict
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`

/** What a migration of local notes did, in one line. */
export function migrationSummary(r: MigrationResult): string {
  const moved = r.migrated?.length ?? 0
  const parts = [moved ? `Migrated ${plural(moved, 'note', 'notes')} to Google Docs` : 'No notes left to migrate']
  if (r.skippedEncrypted) parts.push(`${plural(r.skippedEncrypted, 'encrypted note', 'encrypted notes')} skipped`)
  if (r.failedToRead?.length) parts.push(`${plural(r.failedToRead.length, 'note', 'notes')} could not be read`)
  return parts.join('; ')
}

/** Tags typed as a comma-separated list: trimmed, without a leading "#", empty ones and repeats dropped. */
export function parseTagList(text: string): string[] {
  const out: string[] = []
  for (const part of text.split(',')) {
    const tag = part.trim().replace(/^#+/, '').trim()
    if (tag && !out.some((t) => t.toLowerCase() === tag.toLowerCase())) out.push(tag)
  }
  return out
}

// ---- sharing ----

/** The roles a share made here may grant, narrowest first. */
export const shareRoles = ['reader', 'commenter', 'writer'] as const

const roleLabels: Record<string, string> = { reader: 'Viewer', commenter: 'Commenter', writer: 'Editor', owner: 'Owner', organizer: 'Manager', fileOrganizer: 'Content manager' }

export function shareRoleLabel(role: string): string {
  return roleLabels[role] ?? role
}

/** The text a refused sharing consent comes back with; the user chose it, so nothing is reported. */
export const sharingCancelled = 'sharing was cancelled'

/** The people a file is shared with, and the role of its link ("" when link sharing is off). */
export function splitPermissions(perms: readonly DrivePermission[]): { people: DrivePermission[]; linkRole: string } {
  const live = perms.filter((p) => !p.deleted)
  return { people: live.filter((p) => p.type !== 'anyone'), linkRole: live.find((p) => p.type === 'anyone')?.role ?? '' }
}

// ---- the outline beside a document ----

export const outlineKey = 'zedizedu-doc-outline'
export const outlineMinWidth = 1120
export const outlineMinHeadings = 3

/**
 * Whether the outline shows: never after the user closed it ("closed"
 * stored); when opened by hand in this editor; else when the editor is wide
 * enough and the document has enough headings.
 */
export function outlineShown(stored: string | null, openedByHand: boolean, editorWidth: number, headings: number): boolean {
  if (stored === 'closed') return false
  return openedByHand || (editorWidth >= outlineMinWidth && headings >= outlineMinHeadings)
}

/** The text of editor HTML: one line per paragraph, table cells in reading order. */
export function plainTextOf(html: string): string {
  const lines: string[] = []
  const walk = (blocks: Block[]) => {
    for (const b of blocks) {
      if (isTable(b)) for (const row of b.rows) for (const cell of row) walk(cell.paragraphs)
      else lines.push(b.runs.map((r) => r.text ?? '').join(''))
    }
  }
  walk(htmlToBlocks(html))
  return lines.join('\n')
}

// ---- previews of Drive files ----

export type PreviewKind = 'sheet' | 'slides' | 'image' | 'pdf' | 'text' | 'none'

/** How a Drive file is shown in its preview. */
export function previewKind(mimeType: string): PreviewKind {
  if (mimeType === 'application/vnd.google-apps.spreadsheet') return 'sheet'
  if (mimeType === 'application/vnd.google-apps.presentation') return 'slides'
  if (/^image\/(png|jpeg|gif|webp|bmp)$/.test(mimeType)) return 'image'
  if (mimeType === 'application/pdf') return 'pdf'
  if (mimeType.startsWith('text/') || mimeType === 'application/json') return 'text'
  return 'none'
}

/** Base64 content as UTF-8 text; bytes that do not decode become U+FFFD. */
export function base64Text(data: string): string {
  const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0))
  return new TextDecoder().decode(bytes)
}
