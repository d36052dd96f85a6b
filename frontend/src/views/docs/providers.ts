// The providers behind the document workspaces: Google Drive, the Docs
// shared with the user, and iCloud. Each says how to check and connect its
// account, list folders and documents, create them, open a document in the
// rich-text editor and which actions an entry offers.
import { App, GoogleAPI, openExternal } from '../../api/client'
import {
  contentToHtml, driveItem, GoogleRichDocument, ICloudRichDocument, migrationSummary, plainTextOf, uploadDriveImage,
  type CloudProvider, type DocItem, type RichDocument,
} from '../../lib/cloudDocs'
import { docxMime, WordRichDocument } from '../../lib/word/wordFile'
import { draftAction, draftInput, draftTitle } from '../../lib/voiceDraft'

export interface ItemAction {
  label: string
  danger?: boolean
  /** Asked before the action runs. */
  confirm?: { title: string; message: string }
  /** Asks for the destination folder first; `run` receives its id. */
  askFolder?: boolean
  /** Opens a dialog of the entry that does the work itself. */
  opens?: 'tags' | 'share'
  /** Asks for a new name first; `run` receives it. */
  askName?: { title: string; message: string; value: string }
  /** Receives the new name or the destination folder id when the action asks for one. */
  run: (arg?: string) => Promise<unknown>
  /** The message shown after success, from the result; none for nothing. */
  done?: (result: unknown) => string | null
}

/** The context a drafted document may draw on. */
export interface DraftOptions {
  drive: boolean
  vault: boolean
}

export interface DocsProvider {
  id: CloudProvider
  title: string
  connectLabel: string
  rootLabel: string
  /** Whether the listing has folders (a tree and a current folder). */
  folders: boolean
  /** "Search in Docs" and the two sorts. */
  searchable: boolean
  emptyText: string
  isConnected(): Promise<boolean>
  connect(): Promise<unknown>
  listFolders(parentId: string): Promise<DocItem[]>
  listItems(folderId: string): Promise<DocItem[]>
  search?(text: string): Promise<DocItem[]>
  createDoc?(title: string, folderId: string): Promise<DocItem>
  createFolder?(name: string, parentId: string): Promise<DocItem>
  open(item: DocItem): RichDocument
  /** A Word file opened in the editor; none for entries that are not Word files. */
  openWord?(item: DocItem): RichDocument | null
  /** Drafts a new document from a prompt ("Create document with voice"). */
  draftDoc?(prompt: string, options: DraftOptions, folderId: string): Promise<DocItem>
  uploadImage?(file: File): Promise<string>
  outsideLabel?: string
  /** Opens the entry in the provider's own application; `doc` is the document open in the editor. */
  openOutside?(item: DocItem, doc?: RichDocument): Promise<void>
  /** Moves the vault's notes into the provider; a summary of what it did. */
  migrate?(): Promise<string>
  /** Files that are not documents open in a preview. */
  previews?: boolean
  /** The open document has comment threads beside it. */
  comments: boolean
  actions(item: DocItem): ItemAction[]
}

const list = <T>(v: T[] | null | undefined): T[] => v ?? []

async function openInGoogle(item: DocItem): Promise<void> {
  if (item.kind === 'doc') await App.OpenGoogleDoc(item.id)
  else if (item.link) openExternal(item.link)
}

function googleActions(item: DocItem): ItemAction[] {
  const out: ItemAction[] = []
  if (item.kind !== 'folder') out.push({ label: item.kind === 'doc' ? 'Open in Google Docs' : 'Open in Google Drive', run: () => openInGoogle(item) })
  out.push({
    label: 'Rename',
    askName: { title: 'Rename', message: 'New name', value: item.name },
    run: (name) => GoogleAPI.GoogleDriveRenameFile(item.id, name!),
  })
  out.push({ label: 'Move to…', askFolder: true, run: (to) => GoogleAPI.GoogleDriveMoveFile(item.id, item.parentId ?? '', to ?? '') })
  out.push({ label: 'Share…', opens: 'share', run: async () => null })
  out.push({ label: 'Tags…', opens: 'tags', run: async () => null })
  out.push({ label: item.starred ? 'Remove star' : 'Add star', run: () => GoogleAPI.GoogleDriveSetStarred(item.id, !item.starred) })
  if (item.kind === 'doc') {
    for (const [format, label] of [['pdf', 'Download as PDF'], ['docx', 'Download as Word']] as const) {
      out.push({
        label,
        run: () => GoogleAPI.GoogleDriveExportFile(item.id, format, item.name),
        done: (path) => (typeof path === 'string' && path ? `Saved to ${path}` : null),
      })
    }
    out.push({
      label: 'Encrypt Doc',
      confirm: { title: `Encrypt "${item.name}"?`, message: 'The Doc becomes an encrypted note in Drive, readable only with this vault\u2019s key. The original Doc goes to the Drive trash and stays recoverable there until the trash is emptied.' },
      run: () => App.EncryptGoogleDoc(item.id),
    })
    out.push({
      label: 'Move to trash',
      danger: true,
      confirm: { title: `Move "${item.name}" to the trash?`, message: 'You can restore it from the trash in Google Drive.' },
      run: () => GoogleAPI.GoogleDocsTrash(item.id),
    })
  }
  if (item.encrypted) out.push({ label: 'Decrypt Doc', run: () => App.DecryptGoogleDoc(item.id) })
  return out
}

// One session per document for the life of the window: a document opened
// again waits for the saves still pending from its last opening.
const sessions = new Map<string, RichDocument>()
function session(key: string, make: () => RichDocument): RichDocument {
  let doc = sessions.get(key)
  if (!doc) sessions.set(key, (doc = make()))
  return doc
}

const googleDoc = (item: DocItem) => session(`google:${item.id}`, () => new GoogleRichDocument(item.id))
const wordFile = (item: DocItem) => (item.mimeType === docxMime ? session(`word:${item.id}`, () => new WordRichDocument(item.id, item.name)) : null)

async function draftGoogleDoc(prompt: string, options: DraftOptions, folderId: string): Promise<DocItem> {
  const [files, notes] = await Promise.all([
    options.drive ? GoogleAPI.GoogleDriveSearchFiles(prompt.trim(), '', '') : null,
    options.vault ? App.AISemanticSearch(prompt.trim(), 5) : null,
  ])
  const input = draftInput(prompt, { driveFiles: list(files).slice(0, 5).map((f) => f.name), vaultNotes: list(notes).map((n) => n.name) })
  const text = await App.AIComplete(input, draftAction)
  const doc = await GoogleAPI.GoogleDocsCreate(draftTitle(text, prompt), text, folderId)
  return { id: doc.id, name: doc.title, kind: 'doc', modifiedTime: doc.modifiedTime, link: doc.webViewLink }
}

export const googleProvider: DocsProvider = {
  id: 'google',
  title: 'Google Docs',
  connectLabel: 'Connect Google Account',
  rootLabel: 'My Drive',
  folders: true,
  searchable: true,
  emptyText: 'This folder is empty. Create a Doc to start writing.',
  isConnected: () => GoogleAPI.GoogleAuthStatus(),
  connect: () => GoogleAPI.GoogleConnect(),
  listFolders: async (parent) => list(await GoogleAPI.GoogleDriveListChildren(parent)).map(driveItem).filter((i) => i.kind === 'folder'),
  listItems: async (folder) => list(await GoogleAPI.GoogleDriveListChildren(folder)).map(driveItem),
  search: async (text) => list(await GoogleAPI.GoogleDriveSearchFiles(text, '', '')).map(driveItem),
  createDoc: async (title, folder) => {
    const doc = await GoogleAPI.GoogleDocsCreate(title, '', folder)
    return { id: doc.id, name: doc.title, kind: 'doc', modifiedTime: doc.modifiedTime, link: doc.webViewLink }
  },
  createFolder: async (name, parent) => driveItem(await GoogleAPI.GoogleDriveCreateFolder(name, parent)),
  open: googleDoc,
  openWord: wordFile,
  draftDoc: draftGoogleDoc,
  uploadImage: uploadDriveImage,
  outsideLabel: 'Open in Google Docs',
  openOutside: openInGoogle,
  comments: true,
  previews: true,
  migrate: async () => migrationSummary(await App.MigrateNotesToGoogleDocs()),
  actions: googleActions,
}

export const sharedProvider: DocsProvider = {
  ...googleProvider,
  title: 'Shared with me',
  rootLabel: 'Shared with me',
  folders: false,
  searchable: false,
  emptyText: 'Nothing shared with you yet.',
  listFolders: async () => [],
  listItems: async () =>
    list(await GoogleAPI.GoogleDocsListSharedWithMe()).map((d) => ({
      id: d.id, name: d.title, kind: 'doc', modifiedTime: d.sharedWithMeTime || d.modifiedTime, link: d.webViewLink,
    })),
  createDoc: undefined,
  createFolder: undefined,
  draftDoc: undefined,
  migrate: undefined,
  actions: (item) => [{ label: 'Open in Google Docs', run: () => openInGoogle(item) }],
}

// Pages gets the document's title and text; Numbers and Keynote open empty.
async function openInPages(item: DocItem, doc?: RichDocument): Promise<void> {
  const html = doc?.tabs[0]?.html ?? contentToHtml((await App.ICloudDocsGet(item.id)).content ?? '')
  await App.OpenAppleWorkspaceApp('pages', item.name, plainTextOf(html))
}

function icloudActions(item: DocItem): ItemAction[] {
  if (item.kind === 'folder') return []
  return [
    { label: 'Open in Pages', run: () => openInPages(item) },
    { label: 'Open in Numbers', run: () => App.OpenAppleWorkspaceApp('numbers', '', '') },
    { label: 'Open in Keynote', run: () => App.OpenAppleWorkspaceApp('keynote', '', '') },
    {
      label: 'Rename',
      askName: { title: 'Rename', message: 'New title', value: item.name },
      run: (name) => App.ICloudDocsRename(item.id, name!),
    },
    { label: 'Move to…', askFolder: true, run: (to) => App.ICloudDocsMove(item.id, to ?? '') },
    item.encrypted
      ? { label: 'Decrypt Doc', run: () => App.DecryptICloudDoc(item.id) }
      : {
          label: 'Encrypt Doc',
          confirm: { title: `Encrypt "${item.name}"?`, message: 'Its content is kept encrypted with this vault\u2019s key from now on.' },
          run: () => App.EncryptICloudDoc(item.id),
        },
    {
      label: 'Delete',
      danger: true,
      confirm: { title: `Delete "${item.name}"?`, message: 'The document is removed from iCloud.' },
      run: () => App.ICloudDocsTrash(item.id),
    },
  ]
}

export const icloudProvider: DocsProvider = {
  id: 'icloud',
  title: 'iCloud documents',
  connectLabel: 'Connect iCloud Account',
  rootLabel: 'iCloud Drive',
  folders: true,
  searchable: false,
  emptyText: 'This folder is empty. Create a document to start writing.',
  isConnected: () => App.ICloudAuthStatus(),
  connect: () => App.ICloudAuthConnect(),
  listFolders: async (parent) => list(await App.ICloudDriveListChildren(parent)).map((f) => ({ id: f.id, name: f.name, kind: 'folder', parentId: f.parentId })),
  listItems: async (folder) => {
    const [folders, docs] = await Promise.all([icloudProvider.listFolders(folder), App.ICloudDocsList(folder)])
    const items: DocItem[] = list(docs).map((d) => ({
      id: d.id, name: d.title || 'Untitled', kind: 'doc', modifiedTime: d.modifiedTime,
      encrypted: (d.content ?? '').startsWith('-----BEGIN PGP MESSAGE-----'),
    }))
    return [...folders, ...items]
  },
  createDoc: async (title, folder) => {
    const d = await App.ICloudDocsCreate(title, folder)
    return { id: d.id, name: d.title, kind: 'doc', modifiedTime: d.modifiedTime }
  },
  createFolder: async (name, parent) => {
    const f = await App.ICloudDriveCreateFolder(name, parent)
    return { id: f.id, name: f.name, kind: 'folder', parentId: f.parentId }
  },
  open: (item) => session(`icloud:${item.id}`, () => new ICloudRichDocument(item.id)),
  outsideLabel: 'Open in Pages',
  openOutside: openInPages,
  comments: false,
  actions: icloudActions,
}
