/**
 * A stand-in Google Drive with Docs and an iCloud document store for the fake
 * back end. Without an account the status operations answer false and the
 * rest answer as the back end does for a service that did not start.
 */
import type { DocComment, DrivePermission, DriveFile, MigratedNote, GoogleDocEntry, ICloudDoc, ICloudFolder } from '../api/operations'
import type { DocStructure } from '../lib/googleDocs/session'

type Handlers = Record<string, (...args: any[]) => unknown>

const folderMime = 'application/vnd.google-apps.folder'
const docMime = 'application/vnd.google-apps.document'
const armor = '-----BEGIN PGP MESSAGE-----'

export class FakeDrive {
  connected = true
  files: DriveFile[] = []
  structures = new Map<string, DocStructure>()
  shared: GoogleDocEntry[] = []
  comments = new Map<string, DocComment[]>()
  fileTags = new Map<string, string[]>()
  migrated: MigratedNote[] = []
  permissions = new Map<string, DrivePermission[]>()
  /** Base64 content of plain files; rows of spreadsheets by sheet title. */
  contents = new Map<string, string>()
  sheets = new Map<string, Record<string, string[][]>>()

  /** A file that is not a Doc. */
  file(id: string, name: string, mimeType: string, parent = 'root'): this {
    this.files.push({ id, name, mimeType, parents: [parent], modifiedTime: '2026-11-20T10:00:00Z', webViewLink: `https://drive.google.com/file/d/${id}/view` })
    return this
  }
  footerTags = new Map<string, string[]>()
  private seq = 0

  folder(id: string, name: string, parent = 'root'): this {
    this.files.push({ id, name, mimeType: folderMime, parents: [parent], modifiedTime: '2026-12-01T10:00:00Z' })
    return this
  }

  doc(id: string, name: string, structure: DocStructure, parent = 'root', modifiedTime = '2026-12-20T10:00:00Z'): this {
    this.files.push({ id, name, mimeType: docMime, parents: [parent], modifiedTime, webViewLink: `https://docs.google.com/document/d/${id}/edit` })
    this.structures.set(id, structure)
    return this
  }

  /** A Doc in someone else's Drive, shared with the user. */
  sharedDoc(id: string, title: string, structure: DocStructure, sharedWithMeTime: string): this {
    this.shared.push({ id, title, sharedWithMeTime, webViewLink: `https://docs.google.com/document/d/${id}/edit` })
    this.structures.set(id, structure)
    return this
  }

  private need(id: string): DriveFile {
    const f = this.files.find((x) => x.id === id)
    if (!f) throw new Error(`file ${id} not found`)
    return f
  }

  private structure(id: string): DocStructure {
    const s = this.structures.get(id)
    if (!s) throw new Error(`document ${id} not found`)
    return s
  }

  handlers(): Handlers {
    const ok = () => null
    return {
      GoogleAuthStatus: () => this.connected,
      GoogleConnect: () => void (this.connected = true),
      GoogleDriveListChildren: (folder: string) => this.files.filter((f) => (f.parents?.[0] ?? 'root') === (folder || 'root')),
      GoogleDriveSearchFiles: (text: string) => this.files.filter((f) => f.name.toLowerCase().includes(text.toLowerCase())),
      GoogleDriveCreateFolder: (name: string, parent: string) => {
        this.folder(`folder-${++this.seq}`, name, parent || 'root')
        return this.files[this.files.length - 1]
      },
      GoogleDriveRenameFile: (id: string, name: string) => void (this.need(id).name = name),
      GoogleDriveSetStarred: (id: string, on: boolean) => void (this.need(id).starred = on),
      GoogleDriveUploadImage: (name: string) => {
        const id = `img-${++this.seq}`
        return { file: { id, name, mimeType: 'image/png' }, url: `https://drive.google.com/uc?export=view&id=${id}` }
      },
      GoogleDocsCreate: (title: string, _text: string, parent: string) => {
        const id = `doc-${++this.seq}`
        this.doc(id, title, { blocks: [{ style: 'NORMAL_TEXT', runs: [], startIndex: 1, endIndex: 2 }], revisionId: `r-${id}` }, parent || 'root', new Date().toISOString())
        return { id, title }
      },
      GoogleDocsTrash: (id: string) => void (this.files = this.files.filter((f) => f.id !== id)),
      GoogleDocsListSharedWithMe: () => this.shared,
      GoogleDocGetStructure: (id: string) => this.structure(id),
      GoogleDocUpdateStructure: ok,
      GoogleDocUpdateTabStructure: ok,
      GoogleDocUpdateSegments: ok,
      GoogleDocFixEnlargedText: (id: string, tab: string) => {
        const t = this.structure(id).tabs?.find((x) => x.id === tab)
        const n = t?.enlargedParagraphs ?? 0
        if (t) t.enlargedParagraphs = 0
        return n
      },
      GoogleDocAddTab: (id: string, title: string) => {
        const tab = { id: `tab-${++this.seq}`, title, blocks: [] }
        this.structure(id).tabs?.push(tab)
        return tab
      },
      GoogleDocRenameTab: ok,
      GoogleDriveListPermissions: (id: string) => this.permissions.get(id) ?? [],
      GoogleDriveAddPermission: (id: string, email: string, role: string) => {
        const p = { id: `p-${++this.seq}`, type: 'user', role, emailAddress: email }
        this.permissions.set(id, [...(this.permissions.get(id) ?? []), p])
        return p
      },
      GoogleDriveUpdatePermission: (id: string, pid: string, role: string) => {
        const p = (this.permissions.get(id) ?? []).find((x) => x.id === pid)
        if (p) p.role = role
        return null
      },
      GoogleDriveRemovePermission: (id: string, pid: string) => void this.permissions.set(id, (this.permissions.get(id) ?? []).filter((x) => x.id !== pid)),
      GoogleDriveSetLinkSharing: (id: string, role: string) => {
        const rest = (this.permissions.get(id) ?? []).filter((x) => x.type !== 'anyone')
        this.permissions.set(id, role ? [...rest, { id: 'anyoneWithLink', type: 'anyone', role }] : rest)
        return null
      },
      GoogleDriveGetFileTags: (id: string) => this.fileTags.get(id) ?? null,
      GoogleDriveSetFileTags: (id: string, tags: string[]) => void this.fileTags.set(id, tags),
      GoogleDriveGetNativeTags: (id: string) => this.footerTags.get(id) ?? [],
      GoogleDocSetTags: (id: string, tags: string[]) => void this.footerTags.set(id, tags),
      GoogleDriveExportFile: (_id: string, format: string, name: string) => `/home/ada/Downloads/${name}.${format}`,
      GoogleDriveMoveFile: (id: string, from: string, to: string) => {
        const f = this.need(id)
        f.parents = [...(f.parents ?? []).filter((p) => p !== (from || 'root')), to || 'root']
        return f
      },
      GoogleDriveDownloadBase64: (id: string) => {
        const f = this.need(id)
        return { name: f.name, mimeType: f.mimeType, size: 0, base64: this.contents.get(id) ?? '' }
      },
      GoogleSheetsPreview: (id: string, sheet: string) => {
        const sheets = this.sheets.get(id)
        if (!sheets) throw new Error(`spreadsheet ${id} not found`)
        const active = sheet || Object.keys(sheets)[0]!
        return { title: this.need(id).name, sheetTitles: Object.keys(sheets), activeSheet: active, rows: sheets[active] ?? [], truncated: false }
      },
      GoogleSlidesDeck: (id: string) => ({ title: this.need(id).name, slides: [], truncated: false }),
      GoogleDocListComments: (id: string) => this.comments.get(id) ?? [],
      GoogleDocAddComment: (id: string, content: string) => {
        const c = { id: `c-${++this.seq}`, author: 'Me', authorIsMe: true, content, createdTime: new Date().toISOString() }
        this.comments.set(id, [...(this.comments.get(id) ?? []), c])
        return c
      },
      GoogleDocReplyComment: (id: string, commentId: string, content: string, action: string) => {
        const c = (this.comments.get(id) ?? []).find((x) => x.id === commentId)
        if (!c) throw new Error(`comment ${commentId} not found`)
        if (action) c.resolved = action === 'resolve'
        c.replies = [...(c.replies ?? []), { id: `r-${++this.seq}`, author: 'Me', authorIsMe: true, content, action: action || undefined }]
        return null
      },
      GoogleDocDeleteTab: ok,
    }
  }

  /** The Google Docs actions bound on App. */
  appHandlers(): Handlers {
    const encrypted = (f: DriveFile) => f.appProperties?.zarivaEncrypted === 'true'
    return {
      OpenGoogleDoc: () => null,
      EncryptGoogleDoc: (id: string) => Object.assign(this.need(id), { mimeType: 'application/octet-stream', appProperties: { zarivaEncrypted: 'true' } }),
      DecryptGoogleDoc: (id: string) => {
        const f = Object.assign(this.need(id), { mimeType: docMime, appProperties: {} })
        return { id: f.id, title: f.name }
      },
      IsGoogleFileEncrypted: (id: string) => encrypted(this.need(id)),
      MigrateNotesToGoogleDocs: () => ({ migrated: [], skippedEncrypted: 1, failedToRead: [] }),
      GetMigratedNotes: () => this.migrated,
    }
  }
}

export class FakeICloud {
  connected = true
  docs: (ICloudDoc & { folderId: string })[] = []
  folders: ICloudFolder[] = []
  private seq = 0

  handlers(): Handlers {
    const need = (id: string) => {
      const d = this.docs.find((x) => x.id === id)
      if (!d) throw new Error(`icloud docs: record ${id} not found`)
      return d
    }
    return {
      ICloudAuthStatus: () => this.connected,
      ICloudAuthConnect: () => void (this.connected = true),
      ICloudDocsList: (folder: string) => this.docs.filter((d) => d.folderId === folder),
      ICloudDocsGet: (id: string) => need(id),
      ICloudDocsCreate: (title: string, folderId: string) => {
        const d = { id: `ck-${++this.seq}`, title, folderId }
        this.docs.push(d)
        return d
      },
      ICloudDocsRename: (id: string, title: string) => Object.assign(need(id), { title }),
      ICloudDocsMove: (id: string, folderId: string) => Object.assign(need(id), { folderId }),
      ICloudDocsUpdateContent: (id: string, content: string) => void (need(id).content = content),
      ICloudDocsTrash: (id: string) => void (this.docs = this.docs.filter((d) => d.id !== id)),
      EncryptICloudDoc: (id: string) => void (need(id).content = `${armor}\n${need(id).content ?? ''}`),
      DecryptICloudDoc: (id: string) => void (need(id).content = (need(id).content ?? '').replace(`${armor}\n`, '')),
      IsICloudDocEncrypted: (id: string) => (need(id).content ?? '').startsWith(armor),
      OpenAppleWorkspaceApp: () => null,
      ICloudDriveListChildren: (parent: string) => this.folders.filter((f) => (f.parentId ?? '') === parent),
      ICloudDriveCreateFolder: (name: string, parentId: string) => {
        const f = { id: `cf-${++this.seq}`, name, parentId }
        this.folders.push(f)
        return f
      },
    }
  }
}

/**
 * The answers without an account: the status operations answer false, the
 * rest "<Name> is unavailable in this session", as for the other later
 * subsystems of the fake.
 */
function unavailableAs(names: string[]): Handlers {
  return Object.fromEntries(names.map((n) => [n, () => { throw new Error(`${n} is unavailable in this session`) }]))
}

export const docsUnavailable = {
  google: (names: string[]): Handlers => ({ ...unavailableAs(names), GoogleAuthStatus: () => false }),
  icloud: (names: string[]): Handlers => ({ ...unavailableAs(names), ICloudAuthStatus: () => false, IsICloudDocEncrypted: () => false }),
}
