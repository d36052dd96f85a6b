// Google: an account that is off until `connectGoogle` or
// `seedGoogle`, with calendars, task lists and Docs kept here, and a
// connected Drive with Docs once `drive` is set. Without an account the
// status operations answer false and the rest "<Name> is unavailable in this
// session".
import { googleApiOperations, googleAppOperations, type DriveFile, type DocComment, type DrivePermission, type GoogleCalendar, type GoogleDocEntry, type GoogleEvent, type GoogleTask, type MigratedNote, type WordDocument } from '../../api/google'
import type { WireBlock } from '../../lib/googleDocs/model'
import type { WireDocStructure } from '../../lib/googleDocs/session'
import { docxMime, type BlockEdit, type EditBlock } from '../../lib/word/wordBlocks'
import type { FakeBackend } from '../fakeBackend'
import { json, routed, unavailable, type Answers, type Handlers } from './support'

const folderMime = 'application/vnd.google-apps.folder'
const docMime = 'application/vnd.google-apps.document'

export class FakeDrive {
  connected = true
  files: DriveFile[] = []
  /** Documents in the form the back end sends them. */
  structures = new Map<string, WireDocStructure>()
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

  doc(id: string, name: string, structure: WireDocStructure, parent = 'root', modifiedTime = '2026-12-20T10:00:00Z'): this {
    this.files.push({ id, name, mimeType: docMime, parents: [parent], modifiedTime, webViewLink: `https://docs.google.com/document/d/${id}/edit` })
    this.structures.set(id, structure)
    return this
  }

  /** A Doc in someone else's Drive, shared with the user. */
  sharedDoc(id: string, title: string, structure: WireDocStructure, sharedWithMeTime: string): this {
    this.shared.push({ id, title, sharedWithMeTime, webViewLink: `https://docs.google.com/document/d/${id}/edit` })
    this.structures.set(id, structure)
    return this
  }

  private need(id: string): DriveFile {
    const f = this.files.find((x) => x.id === id)
    if (!f) throw new Error(`file ${id} not found`)
    return f
  }

  private structure(id: string): WireDocStructure {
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
        this.doc(id, title, { blocks: [{ paragraph: { style: 'NORMAL_TEXT', runs: [], startIndex: 1, endIndex: 2 } }], revisionId: `r-${id}` }, parent || 'root', new Date().toISOString())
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
        f.parents = [...(f.parents ?? []).filter((p) => !from || p !== from), to]
        return null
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

export class GoogleFake {
  /** A connected Google Drive with Docs, or none (not connected, services unavailable). */
  drive: FakeDrive | null = null
  // Zedizedus view over Google Drive: the shared drives beside the connected Drive.
  sharedDrives: { id: string; name: string }[] = []
  // Word files of the Drive: read as editable blocks, saved as block edits
  // over the file as it was opened. They live in the connected Drive.
  words = new Map<string, WordDocument>()

  seedWord(id: string, name: string, blocks: EditBlock[], canEdit = true): this {
    if (!this.drive) throw new Error('seed a Drive first')
    this.drive.file(id, name, docxMime)
    const file = this.drive.files[this.drive.files.length - 1]!
    this.words.set(id, { file: { ...file, canEdit }, doc: { blocks }, images: {} })
    return this
  }

  // The account of the Home, Tasks, Calendar and Meeting views: off until
  // `connectGoogle` or `seedGoogle`.
  google = {
    connected: false,
    calendars: [] as GoogleCalendar[],
    events: new Map<string, GoogleEvent[]>(),
    taskLists: [] as { id: string; title: string }[],
    tasks: new Map<string, GoogleTask[]>(),
    comments: [] as { fileId: string; content: string }[],
    docs: new Map<string, { name: string; blocks: WireBlock[] }>(),
  }

  /** Connects the Google account with one calendar holding `events` and an empty default task list. */
  connectGoogle(events: GoogleEvent[] = []): void {
    this.google.connected = true
    if (!this.google.calendars.length) this.google.calendars = [{ id: 'primary', summary: 'Ada', primary: true }]
    this.google.events.set('primary', events)
    if (!this.google.taskLists.length) {
      this.google.taskLists = [{ id: '@default', title: 'My Tasks' }]
      this.google.tasks.set('@default', [])
    }
  }

  /** Connects the Google account with two calendars around `today` and one task list. */
  seedGoogle(today = new Date()): void {
    const at = (day: number, h: number, m = 0) => new Date(today.getFullYear(), today.getMonth(), today.getDate() + day, h, m).toISOString()
    const date = (day: number) => {
      const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() + day)
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
    }
    this.google.connected = true
    this.google.calendars = [
      { id: 'primary', summary: 'Ada Lovelace', backgroundColor: '#2F6FEB', primary: true },
      { id: 'family', summary: 'Family', backgroundColor: '#1E8E3E' },
    ]
    this.google.events = new Map([
      [
        'primary',
        [
          {
            id: 'standup',
            summary: 'Team standup',
            start: { dateTime: at(0, 9, 30) },
            end: { dateTime: at(0, 10) },
            hangoutLink: 'https://meet.google.com/abc-defg-hij',
            attendees: [{ email: 'ada@example.org', self: true }, { email: 'bo@example.org', displayName: 'Bo' }],
          },
          { id: 'review', summary: 'Design review', start: { dateTime: at(0, 14) }, end: { dateTime: at(0, 15, 30) }, location: 'Room 4' },
          { id: 'lunch', summary: 'Lunch with Bo', start: { dateTime: at(0, 14, 30) }, end: { dateTime: at(0, 15, 30) } },
          { id: 'late', summary: 'Release night', start: { dateTime: at(1, 22) }, end: { dateTime: at(2, 1) } },
        ],
      ],
      ['family', [{ id: 'trip', summary: 'Trip to the coast', start: { date: date(2) }, end: { date: date(4) } }]],
    ])
    this.google.docs = new Map([
      [
        'doc-plan',
        {
          name: 'Launch plan',
          blocks: [
            { paragraph: { style: 'HEADING_1', runs: [{ text: 'Launch plan' }] } },
            { paragraph: { runs: [{ text: 'Ship on ' }, { text: 'Friday', bold: true }, { text: ', see ' }, { text: 'the brief', link: 'https://example.org/brief' }, { text: '.' }] } },
          ],
        },
      ],
    ])
    this.google.taskLists = [{ id: 'list1', title: 'My Tasks' }]
    this.google.tasks = new Map([
      [
        'list1',
        [
          { id: 't1', title: 'Book the venue', status: 'needsAction', due: `${date(1)}T00:00:00.000Z` },
          { id: 't2', title: 'Send the agenda', status: 'needsAction' },
          { id: 't3', title: 'Order paper', status: 'completed' },
        ],
      ],
    ])
  }
}

/** The store's operations without an account. */
function offline(names: string[]): Handlers {
  return { ...unavailable(names), GoogleAuthStatus: () => false }
}

export function googleAnswers(b: FakeBackend): Answers {
  return {
    App: {
      ...unavailable(Object.keys(googleAppOperations)),
      ...routed(() => b.drive?.appHandlers() ?? null, new FakeDrive().appHandlers(), offline),
    },
    GoogleAPI: {
      ...unavailable(Object.keys(googleApiOperations)),
      ...accountAnswers(b),
      ...routed(() => b.drive?.handlers() ?? null, new FakeDrive().handlers(), offline, accountAnswers(b)),
      GoogleDriveListDrives: () => {
        if (!b.drive) throw new Error('google drive is unavailable in this session')
        return b.sharedDrives
      },
      ...wordAnswers(b),
    },
  }
}

// The account's calendars, task lists and Docs kept on the fake itself.
function accountAnswers(b: FakeBackend): Handlers {
  const need = (name: string) => {
    if (!b.google.connected) throw new Error(`${name} is unavailable in this session`)
  }
  const tasksOf = (list: string) => {
    const t = b.google.tasks.get(list)
    if (!t) throw new Error('task list not found')
    return t
  }
  let n = 0
  return {
    GoogleAuthStatus: () => b.google.connected,
    GoogleCalendarListCalendars: () => (need('GoogleCalendarListCalendars'), b.google.calendars),
    GoogleCalendarListEvents: (cal: string, min: string, max: string) => {
      need('GoogleCalendarListEvents')
      const from = new Date(min).getTime()
      const to = new Date(max).getTime()
      const t = (x: GoogleEvent['start']) => new Date(x.dateTime ?? `${x.date}T00:00:00`).getTime()
      return (b.google.events.get(cal) ?? []).filter((e) => t(e.start) < to && t(e.end) > from)
    },
    GoogleCalendarCreateEvent: (cal: string, e: GoogleEvent) => {
      need('GoogleCalendarCreateEvent')
      const id = `new${++n}`
      const made = { ...e, id, htmlLink: `https://calendar.example/${id}` }
      b.google.events.set(cal, [...(b.google.events.get(cal) ?? []), made])
      return made
    },
    GoogleCalendarDeleteEvent: (cal: string, id: string) => {
      need('GoogleCalendarDeleteEvent')
      b.google.events.set(cal, (b.google.events.get(cal) ?? []).filter((e) => e.id !== id))
      return null
    },
    GoogleCalendarCreateNotesDoc: (title: string) => {
      need('GoogleCalendarCreateNotesDoc')
      return { doc: { id: `doc${++n}`, title: `${title} notes`, webViewLink: `https://docs.google.com/document/d/doc${n}/edit` } }
    },
    GoogleTasksListLists: () => (need('GoogleTasksListLists'), b.google.taskLists),
    GoogleTasksListTasks: (list: string) => (need('GoogleTasksListTasks'), tasksOf(list)),
    GoogleTasksCreateTask: (list: string, task: GoogleTask) => {
      need('GoogleTasksCreateTask')
      const made = { ...task, id: `task${++n}`, status: 'needsAction' }
      tasksOf(list).push(made)
      return made
    },
    GoogleTasksCompleteTask: (list: string, id: string) => {
      need('GoogleTasksCompleteTask')
      const t = tasksOf(list).find((x) => x.id === id)
      if (!t) throw new Error('task not found')
      t.status = 'completed'
      return t
    },
    GoogleDriveSearchFiles: (text: string) => {
      need('GoogleDriveSearchFiles')
      return [...b.google.docs].filter(([, d]) => d.name.toLowerCase().includes(text.toLowerCase())).map(([id, d]) => ({ id, name: d.name, mimeType: 'application/vnd.google-apps.document' }))
    },
    GoogleDocGetStructure: (id: string) => {
      need('GoogleDocGetStructure')
      const d = b.google.docs.get(id)
      if (!d) throw new Error('document not found')
      return { blocks: d.blocks }
    },
    GoogleDocAddComment: (fileId: string, content: string) => {
      need('GoogleDocAddComment')
      b.google.comments.push({ fileId, content })
      return { id: 'c1' }
    },
  }
}

// Word files of the Drive: read as editable blocks, saved as block edits
// over the file as it was opened.
function wordAnswers(b: FakeBackend): Handlers {
  const need = (id: string) => {
    if (!b.drive) throw new Error('google drive is unavailable in this session')
    const w = b.words.get(id)
    if (!w) throw new Error('this file is not a Word document')
    return w
  }
  return {
    GoogleDriveOpenWord: (id: string) => json(need(id)),
    GoogleDriveSaveWord: (id: string, expected: string, edits: BlockEdit[]) => {
      const w = need(id)
      if (!b.permissions.googleWriteAllowed) throw new Error('google workspace write access is turned off (Settings → Permissions & Privacy)')
      if (!w.file.canEdit) throw new Error('you can view this Word file but not edit it')
      if (w.file.modifiedTime !== expected) throw new Error('google drive: file was modified elsewhere since it was last read')
      const byId = new Map(w.doc.blocks.map((block) => [block.id, block]))
      w.doc.blocks = edits.map((e, i) => {
        if (!e.keepId) return { id: `b${i}`, paragraph: e.block!.paragraph }
        const kept = byId.get(e.keepId)
        if (!kept) throw new Error(`docx edit does not match the file: unknown block ${e.keepId}`)
        return { ...kept, id: `b${i}` }
      })
      w.file.modifiedTime = new Date(Date.parse(w.file.modifiedTime!) + 60_000).toISOString()
      return json(w.file)
    },
  }
}
