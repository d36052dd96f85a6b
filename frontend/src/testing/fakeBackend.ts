/**
 * An in-memory stand-in for the bound objects and the shell runtime, for unit
 * tests and for looking at the UI without the desktop app. It keeps a vault
 * of folders and notes and answers the file and vault operations the way the
 * back end does; every call is logged.
 */
import type { Block } from '../lib/googleDocs/model'
import type {
  AnalyticsStatus,
  ApprovedVaultEntry,
  DashboardInfo,
  DashboardSuggestion,
  DashboardTemplate,
  Digest,
  FileEntry,
  FileTree,
  GoogleCalendar,
  GoogleEvent,
  GoogleTask,
  IntegrationsConfig,
  PermissionsConfig,
  PermissionsSettings,
  ProofreadFinding,
  ScoredNote,
  SearchResult,
  UpdateInfo,
  VersionMeta,
  WordDocument,
} from '../api/operations'
import type { ShellGlobals } from '../api/client'
import { docsUnavailable, FakeDrive, FakeICloud } from './fakeDocs'
import { docxMime, type BlockEdit, type EditBlock } from '../lib/word/wordBlocks'

interface Node {
  dir: boolean
  content: string
  modtime: number
}

export interface FakeCall {
  op: string
  args: unknown[]
}

const armor = '-----BEGIN PGP MESSAGE-----'

export class FakeBackend {
  readonly nodes = new Map<string, Node>()
  readonly calls: FakeCall[] = []
  readonly listeners = new Map<string, Set<(...data: unknown[]) => void>>()
  vault = ''
  defaultVault = '/home/user/Documents/zariva-notes'
  hasKey = false
  unlocked = false
  /** Operations that reject with the given text. */
  failing = new Map<string, string>()
  /** What the file picker of SelectAttachmentFile answers ("" is a cancel). */
  pickedFile = ''
  /** Milliseconds each call waits before answering (real timers or fake ones). */
  latency = 0
  /** Per-operation latency, over `latency`. */
  latencies = new Map<string, number>()
  /** Stored versions by note path, newest first. */
  versions = new Map<string, { meta: VersionMeta; content: string }[]>()
  /** Off: the AI operations answer "<name> is unavailable in this session", as before that subsystem lands. */
  aiAvailable = false
  /** The answer of an AI operation when `aiAvailable` is on. */
  aiReply: (op: string, args: unknown[]) => unknown = (op, args) =>
    op === 'AIChat' ? `Answer to ${String(args[1])}` : op.startsWith('AIAskVault') ? { text: `Vault answer to ${String(args[0])}`, citations: [] } : { text: `Answer to ${String(args[1])}`, toolCalls: [] }
  semanticHits: ScoredNote[] = []
  /** What `TranscribeAudio` hears; none when transcription is unavailable. */
  transcript: string | null = null
  relatedHits: ScoredNote[] = []
  embeddings = { indexed: 0, total: 0, pendingMigration: false }
  permissions: PermissionsConfig = {
    googleWriteAllowed: true, icloudWriteAllowed: true, tasksWriteAllowed: true, aiExcludedFolders: [], aiExcludedTags: [],
    askVaultLocalNotes: true, askVaultGoogleDocs: true, destructiveToolPolicy: 'ask_native_dialog', allowTwoWaySyncDeletes: true, allowExternalShareLinks: true,
  }
  // Settings sections: the parts whose back end is built answer from these.
  settings = {
    integrations: {
      googleMeet: { enabled: false }, webClipper: { enabled: false, autoSummary: false, devExtensionId: '', publishedExtensionIds: null },
      workConnectors: { enabled: false }, crossSuiteDocs: { enabled: false, google: false, apple: false, proton: false }, taskSync: { enabled: false },
    } as IntegrationsConfig,
    approvedVaults: [] as ApprovedVaultEntry[],
    analytics: { enabled: false, configured: true } as AnalyticsStatus,
    version: 'v0.1.0',
    update: null as UpdateInfo | null,
    keyBackup: false,
    /** What the key-backup file dialogs answer ("" is a cancel). */
    backupPath: '',
  }
  /** On: the tag operations answer from the notes' front matter ("tags: [a, b]"); off, as a session without a search index. */
  tagsAvailable = false
  // always-present overlays
  /** rclone as the back end finds it; none: backups are not in this session. */
  rclone: { installed: boolean; remotes: string[] } | null = null
  /** The findings of the structured proofreading when `aiAvailable` is on. */
  findings: ProofreadFinding[] = []
  remindersAvailable = false
  /** A connected Google Drive with Docs, or none (not connected, services unavailable). */
  drive: FakeDrive | null = null
  /** A connected iCloud document store, or none. */
  icloud: FakeICloud | null = null

  constructor(files: Record<string, string> = {}, root = '/vault') {
    this.addDir(root)
    for (const [rel, content] of Object.entries(files)) {
      const path = `${root}/${rel}`
      if (rel.endsWith('/')) this.addDir(path.slice(0, -1))
      else this.addFile(path, content)
    }
  }

  addDir(path: string): void {
    const parts = path.split('/').filter(Boolean)
    for (let i = 1; i <= parts.length; i++) {
      const p = '/' + parts.slice(0, i).join('/')
      if (!this.nodes.has(p)) this.nodes.set(p, { dir: true, content: '', modtime: 0 })
    }
  }

  addFile(path: string, content: string): void {
    this.addDir(path.slice(0, path.lastIndexOf('/')))
    this.nodes.set(path, { dir: false, content, modtime: Date.now() })
  }

  count(op: string): number {
    return this.calls.filter((c) => c.op === op).length
  }

  emit(name: string, ...data: unknown[]): void {
    for (const cb of this.listeners.get(name) ?? []) cb(...data)
  }

  private children(dir: string): string[] {
    const prefix = dir.endsWith('/') ? dir : dir + '/'
    return [...this.nodes.keys()].filter((p) => p.startsWith(prefix) && !p.slice(prefix.length).includes('/')).sort()
  }

  private entry(path: string): FileEntry {
    const n = this.nodes.get(path)!
    const e: FileEntry = { name: path.slice(path.lastIndexOf('/') + 1), path, isDir: n.dir, size: n.content.length, modtime: n.modtime }
    return e
  }

  private tree(path: string, depth: number): FileTree {
    const e = this.entry(path)
    if (!e.isDir && e.name.endsWith('.md') && this.nodes.get(path)!.content.startsWith(armor)) e.encrypted = true
    const node: FileTree = { entry: e, depth }
    if (e.isDir) {
      const kids = this.children(path).map((c) => this.tree(c, depth + 1))
      if (kids.length) node.children = kids
    }
    return node
  }

  private need(path: string): Node {
    const n = this.nodes.get(path)
    if (!n) throw new Error(`open ${path}: no such file or directory`)
    return n
  }

  private inVault(path: string): void {
    if (!this.vault || !(path === this.vault || path.startsWith(this.vault + '/'))) throw new Error('path is outside the vault')
  }

  private readonly handlers: Record<string, (...args: never[]) => unknown> = {
    GetDefaultVaultPath: () => {
      this.addDir(this.defaultVault)
      return this.defaultVault
    },
    SetVaultPath: (path: string) => {
      if (!this.nodes.get(path)?.dir) throw new Error(`vault folder ${path} does not exist`)
      this.vault = path
      return null
    },
    GetFileTree: (path: string) => {
      const p = path || this.vault
      this.need(p)
      const t = this.tree(p, 0)
      t.entry.size = 0
      t.entry.modtime = 0
      return t
    },
    ListFiles: (path: string) => {
      const p = path || this.vault
      this.need(p)
      return this.children(p).map((c) => this.entry(c))
    },
    ReadFile: (path: string) => {
      this.inVault(path)
      const n = this.need(path)
      if (n.content.startsWith(armor)) {
        if (!this.unlocked) throw new Error('read note: vault is locked -- unlock with your passphrase to view this note')
        return n.content.slice(armor.length + 1)
      }
      return n.content
    },
    WriteFile: (path: string, content: string) => {
      this.inVault(path)
      const old = this.nodes.get(path)
      if (old?.content.startsWith(armor)) {
        if (!this.unlocked) throw new Error('vault is locked -- unlock with your passphrase to view this note')
        this.addFile(path, `${armor}\n${content}`)
      } else this.addFile(path, content)
      return null
    },
    WriteEncryptedFile: (path: string, content: string) => {
      this.inVault(path)
      this.addFile(path, `${armor}\n${content}`)
      return null
    },
    CreateFile: (path: string) => {
      this.inVault(path)
      if (this.nodes.has(path)) throw new Error(`file already exists: ${path}`)
      this.addFile(path, '')
      return null
    },
    CreateDir: (path: string) => {
      this.inVault(path)
      this.addDir(path)
      return null
    },
    Delete: (path: string) => {
      this.inVault(path)
      this.need(path)
      for (const p of [...this.nodes.keys()]) if (p === path || p.startsWith(path + '/')) this.nodes.delete(p)
      return null
    },
    Rename: (from: string, to: string) => {
      this.inVault(from)
      this.inVault(to)
      this.need(from)
      if (this.nodes.has(to)) throw new Error(`${to} already exists`)
      this.addDir(to.slice(0, to.lastIndexOf('/')))
      for (const [p, n] of [...this.nodes.entries()]) {
        if (p === from || p.startsWith(from + '/')) {
          this.nodes.delete(p)
          this.nodes.set(to + p.slice(from.length), n)
        }
      }
      return null
    },
    SaveAsDialog: () => '',
    SelectAttachmentFile: () => this.pickedFile,
    ImportAttachment: (source: string, notePath: string) => {
      this.inVault(notePath)
      const dir = `${notePath.slice(0, notePath.lastIndexOf('/'))}/attachments`
      const name = source.slice(source.lastIndexOf('/') + 1)
      const dot = name.lastIndexOf('.')
      let target = `${dir}/${name}`
      for (let n = 1; this.nodes.has(target); n++) target = dot > 0 ? `${dir}/${name.slice(0, dot)}-${n}${name.slice(dot)}` : `${dir}/${name}-${n}`
      this.addFile(target, 'copy')
      return target
    },
    SelectDirectory: () => '',
    HasEncryptionKey: () => this.hasKey,
    IsVaultUnlocked: () => this.unlocked,
    UnlockVault: (passphrase: string) => {
      if (passphrase !== 'secret') throw new Error('incorrect passphrase')
      this.unlocked = true
      return null
    },
    LockVault: () => {
      this.unlocked = false
      return null
    },
    SetupEncryptionPassphrase: () => {
      this.hasKey = true
      this.unlocked = true
      return null
    },
    IsNoteEncrypted: (path: string) => this.nodes.get(path)?.content.startsWith(armor) ?? false,
    EncryptNote: (path: string) => {
      const n = this.need(path)
      n.content = `${armor}\n${n.content}`
      return null
    },
    DecryptNote: (path: string) => {
      const n = this.need(path)
      n.content = n.content.slice(armor.length + 1)
      return null
    },
    ZarivaAuthStatus: () => ({
      provider: '',
      authenticated: false,
      email: '',
      fullName: '',
      emailVerified: false,
      newsletterSubscribed: false,
      pendingVerificationEmail: '',
    }),
    AIGetConfig: () => '{}',
    AnalyticsTrack: () => null,
    RunCode: (language: string, code: string) =>
      language === 'python' && code.includes('print(') ? `${code.replace(/^.*print\((['"])(.*)\1\).*$/s, '$2')}\n` : `Execution not supported for ${language}`,
    OpenVaultFile: (path: string) => {
      this.inVault(path)
      this.need(path)
      return null
    },
    ListNoteVersions: (path: string) => (this.versions.get(path) ?? []).map((v) => v.meta),
    GetNoteVersion: (path: string, id: string) => {
      const v = (this.versions.get(path) ?? []).find((x) => x.meta.id === id)
      if (!v) throw new Error(`version ${id} not found`)
      if (v.meta.encrypted && !this.unlocked) throw new Error('vault is locked -- unlock with your passphrase to view this note')
      return v.content
    },
    RestoreNoteVersion: (path: string, id: string) => {
      const v = (this.versions.get(path) ?? []).find((x) => x.meta.id === id)
      if (!v) throw new Error(`version ${id} not found`)
      this.addFile(path, v.content)
      return null
    },
    Search: (query: string, limit: number) => this.search((p, n) => n.content.toLowerCase().includes(query.toLowerCase()) || p.toLowerCase().includes(query.toLowerCase()), query, limit),
    SearchByTag: (tag: string, limit: number) => this.search((_p, n) => n.content.includes(`#${tag}`) || frontMatterTags(n.content).includes(tag), '', limit),
    ...this.tagHandlers(),
    AIEmbeddingsStatus: () => this.ai('AIEmbeddingsStatus', [], () => this.embeddings),
    AIReindexEmbeddings: () => this.ai('AIReindexEmbeddings', [], () => null),
    AISemanticSearch: (...a: unknown[]) => this.ai('AISemanticSearch', a, () => this.semanticHits),
    AIRelatedNotes: (...a: unknown[]) => this.ai('AIRelatedNotes', a, () => this.relatedHits),
    AIExplainCode: (...a: unknown[]) => this.ai('AIExplainCode', a),
    AIChat: (...a: unknown[]) => this.ai('AIChat', a),
    AIChatWithTools: (...a: unknown[]) => this.ai('AIChatWithTools', a),
    AIAskVault: (...a: unknown[]) => this.ai('AIAskVault', a),
    AIAskVaultScoped: (...a: unknown[]) => this.ai('AIAskVaultScoped', a),
    ApplyChatNoteEdit: (path: string, oldText: string, newText: string) => {
      this.inVault(path)
      const n = this.need(path)
      if (n.content !== oldText) throw new Error('the note changed since the edit was proposed')
      n.content = newText
      return null
    },
    ...this.settingsHandlers(),
    ...unavailable(laterApp),
    ...routed(() => this.icloud?.handlers() ?? null, new FakeICloud().handlers(), docsUnavailable.icloud),
    ...routed(() => this.drive?.appHandlers() ?? null, new FakeDrive().appHandlers(), docsUnavailable.google),
    ...this.viewsAApp(),
    // always-present overlays
    DownloadAppUpdate: () => ({ version: this.settings.update?.latestVersion ?? '', stagedPath: '/cache/updates/app.tar.gz', sha256: this.settings.update?.sha256 ?? '' }),
    InstallAppUpdate: () => ({ version: this.settings.update?.latestVersion ?? '', target: '/opt/zarovarazuvu/ZarivaZedizedu', restarting: true }),
    RcloneIsInstalled: () => this.remotes().installed,
    RcloneInstall: () => {
      this.remotes().installed = true
      return null
    },
    RcloneListRemotes: () => [...this.remotes().remotes],
    RcloneCreateRemote: (name: string) => {
      this.remotes().remotes.push(name)
      return null
    },
    RcloneDeleteRemote: (name: string) => {
      const r = this.remotes()
      r.remotes = r.remotes.filter((n) => n !== name)
      return null
    },
    AIProofreadStructured: (...a: unknown[]) => this.ai('AIProofreadStructured', a, () => this.findings),
    AIComplete: (...a: unknown[]) => this.ai('AIComplete', a, () => `${a[1]}: ${a[0]}`),
    TranscribeAudio: () => {
      if (this.transcript === null) throw new Error('transcription is unavailable in this session')
      return this.transcript
    },
    AIReviseDocumentSection: (...a: unknown[]) => this.ai('AIReviseDocumentSection', a, () => `revised: ${a[1]}`),
    AIFormatDocumentSection: (...a: unknown[]) => this.ai('AIFormatDocumentSection', a, () => `formatted: ${a[1]}`),
    ReminderCreate: (text: string, fireAt: string) => {
      if (!this.remindersAvailable) throw new Error('reminders is unavailable in this session')
      return { id: '0123456789abcdef', text: text.trim(), fireAt, createdAt: fireAt }
    },
    MeetingCaptureStop: () => {
      throw new Error('meeting capture is unavailable in this session')
    },
  }

  private remotes(): { installed: boolean; remotes: string[] } {
    if (!this.rclone) throw new Error('rclone is unavailable in this session')
    return this.rclone
  }

  /** The Google object: no account is connected; the rest is a later subsystem. */
  googleHandlers: Record<string, (...args: any[]) => unknown> = {
    ...unavailable(laterGoogle),
    ...this.viewsAGoogle(),
    ...routed(() => this.drive?.handlers() ?? null, new FakeDrive().handlers(), docsUnavailable.google, this.viewsAGoogle()),
    ...this.zedizedusGoogle(),
    ...this.wordHandlers(),
  }

  // Zedizedus view over Google Drive: the shared drives beside the connected Drive.
  sharedDrives: { id: string; name: string }[] = []
  private zedizedusGoogle(): Record<string, (...args: any[]) => unknown> {
    return {
      GoogleDriveListDrives: () => {
        if (!this.drive) throw new Error('google drive is unavailable in this session')
        return this.sharedDrives
      },
    }
  }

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

  private wordHandlers(): Record<string, (...args: any[]) => unknown> {
    const need = (id: string) => {
      if (!this.drive) throw new Error('google drive is unavailable in this session')
      const w = this.words.get(id)
      if (!w) throw new Error('this file is not a Word document')
      return w
    }
    return {
      GoogleDriveOpenWord: (id: string) => json(need(id)),
      GoogleDriveSaveWord: (id: string, expected: string, edits: BlockEdit[]) => {
        const w = need(id)
        if (!this.permissions.googleWriteAllowed) throw new Error('google workspace write access is turned off (Settings → Permissions & Privacy)')
        if (!w.file.canEdit) throw new Error('you can view this Word file but not edit it')
        if (w.file.modifiedTime !== expected) throw new Error('google drive: file was modified elsewhere since it was last read')
        const byId = new Map(w.doc.blocks.map((b) => [b.id, b]))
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

  // Home, Tasks, Calendar, Daily Digest, Dashboards and Meeting views: a
  // Google account that is off until `seedGoogle`, and a digest once set.
  google = {
    connected: false,
    calendars: [] as GoogleCalendar[],
    events: new Map<string, GoogleEvent[]>(),
    taskLists: [] as { id: string; title: string }[],
    tasks: new Map<string, GoogleTask[]>(),
    comments: [] as { fileId: string; content: string }[],
    docs: new Map<string, { name: string; blocks: Block[] }>(),
  }
  digest: Digest | null = null
  /** The dashboard listings once set; unavailable before. */
  dashboards: { list: DashboardInfo[]; templates: DashboardTemplate[]; suggestions: DashboardSuggestion[] } | null = null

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
            { style: 'HEADING_1', runs: [{ text: 'Launch plan' }] },
            { runs: [{ text: 'Ship on ' }, { text: 'Friday', bold: true }, { text: ', see ' }, { text: 'the brief', link: 'https://example.org/brief' }, { text: '.' }] },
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

  private viewsAGoogle(): Record<string, (...args: any[]) => unknown> {
    const need = (name: string) => {
      if (!this.google.connected) throw new Error(`${name} is unavailable in this session`)
    }
    const tasksOf = (list: string) => {
      const t = this.google.tasks.get(list)
      if (!t) throw new Error('task list not found')
      return t
    }
    let n = 0
    return {
      GoogleAuthStatus: () => this.google.connected,
      GoogleCalendarListCalendars: () => (need('GoogleCalendarListCalendars'), this.google.calendars),
      GoogleCalendarListEvents: (cal: string, min: string, max: string) => {
        need('GoogleCalendarListEvents')
        const from = new Date(min).getTime()
        const to = new Date(max).getTime()
        const t = (x: GoogleEvent['start']) => new Date(x.dateTime ?? `${x.date}T00:00:00`).getTime()
        return (this.google.events.get(cal) ?? []).filter((e) => t(e.start) < to && t(e.end) > from)
      },
      GoogleCalendarCreateEvent: (cal: string, e: GoogleEvent) => {
        need('GoogleCalendarCreateEvent')
        const id = `new${++n}`
        const made = { ...e, id, htmlLink: `https://calendar.example/${id}` }
        this.google.events.set(cal, [...(this.google.events.get(cal) ?? []), made])
        return made
      },
      GoogleCalendarDeleteEvent: (cal: string, id: string) => {
        need('GoogleCalendarDeleteEvent')
        this.google.events.set(cal, (this.google.events.get(cal) ?? []).filter((e) => e.id !== id))
        return null
      },
      GoogleCalendarCreateNotesDoc: (title: string) => {
        need('GoogleCalendarCreateNotesDoc')
        return { doc: { id: `doc${++n}`, title: `${title} notes`, webViewLink: `https://docs.google.com/document/d/doc${n}/edit` } }
      },
      GoogleTasksListLists: () => (need('GoogleTasksListLists'), this.google.taskLists),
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
        return [...this.google.docs].filter(([, d]) => d.name.toLowerCase().includes(text.toLowerCase())).map(([id, d]) => ({ id, name: d.name, mimeType: 'application/vnd.google-apps.document' }))
      },
      GoogleDocGetStructure: (id: string) => {
        need('GoogleDocGetStructure')
        const d = this.google.docs.get(id)
        if (!d) throw new Error('document not found')
        return { blocks: d.blocks }
      },
      GoogleDocAddComment: (fileId: string, content: string) => {
        need('GoogleDocAddComment')
        this.google.comments.push({ fileId, content })
        return { id: 'c1' }
      },
    }
  }

  private dashboardPart(op: string): NonNullable<FakeBackend['dashboards']> {
    if (!this.dashboards) throw new Error(`${op} is unavailable in this session`)
    return this.dashboards
  }

  private viewsAApp(): Record<string, (...args: any[]) => unknown> {
    return {
      ...unavailable(laterViewsA),
      DigestGet: () => {
        if (!this.digest) throw new Error('DigestGet is unavailable in this session')
        return this.digest
      },
      DashboardsList: () => this.dashboardPart('DashboardsList').list,
      DashboardTemplates: () => this.dashboardPart('DashboardTemplates').templates,
      DashboardSuggestions: () => this.dashboardPart('DashboardSuggestions').suggestions,
    }
  }

  // The settings sections' operations whose back end is built.
  private settingsHandlers(): Record<string, (...args: never[]) => unknown> {
    const st = this.settings
    const needKey = () => {
      if (!this.hasKey) throw new Error('this vault has no encryption key set up yet')
    }
    const checkPass = (p: string) => {
      if (p !== 'secret') throw new Error("incorrect or missing passphrase for the vault's private key")
    }
    return {
      PermissionsGet: () => this.permissions,
      // Records arrive as JSON, as over the real bridge.
      PermissionsSet: (c: PermissionsSettings) => (this.permissions = { ...json(c), destructiveToolPolicy: c.destructiveToolPolicy === 'disabled' ? 'disabled' : 'ask_native_dialog' }),
      PermissionsListApprovedVaults: () => st.approvedVaults,
      PermissionsRevokeApprovedVault: (path: string) => {
        if (path === this.vault) throw new Error('cannot revoke the currently open vault; switch to another vault first')
        st.approvedVaults = st.approvedVaults.filter((v) => v.path !== path)
        return null
      },
      PermissionsListDashboardHosts: () => [],
      PermissionsRevokeDashboardHost: () => null,
      PermissionsExportSummaryJSON: () => JSON.stringify({ schemaVersion: 1, permissions: this.permissions, analyticsEnabled: st.analytics.enabled }, null, 2),
      PermissionsClearLocalTelemetryAndCaches: () => ((st.analytics = { ...st.analytics, enabled: false }), null),
      // JSON text both ways, as the real back end speaks it.
      IntegrationsGet: () => JSON.stringify(st.integrations),
      IntegrationsSet: (c: string) => JSON.stringify((st.integrations = JSON.parse(c) as IntegrationsConfig)),
      HasKeyBackup: () => this.hasKey && st.keyBackup,
      SaveKeyBackupDialog: () => st.backupPath,
      OpenKeyBackupDialog: () => st.backupPath,
      ExportKeyBackup: (dest: string, passphrase: string) => {
        needKey()
        if (this.vault && (dest === this.vault || dest.startsWith(this.vault + '/')))
          throw new Error('choose a location outside the zedizedu vault for the key backup (for example a USB drive or password manager)')
        checkPass(passphrase)
        st.keyBackup = true
        return null
      },
      ImportKeyBackup: (_source: string, passphrase: string) => {
        checkPass(passphrase)
        this.hasKey = true
        this.unlocked = true
        st.keyBackup = true
        return null
      },
      ChangePassphrase: (current: string, next: string) => {
        if ([...next].length < 10) throw new Error('passphrase must be at least 10 characters')
        needKey()
        checkPass(current)
        st.keyBackup = false
        return null
      },
      GetAppVersion: () => st.version,
      CheckForAppUpdate: () =>
        st.update ?? { currentVersion: st.version, latestVersion: st.version, updateAvailable: false, downloadUrl: '', releasePageUrl: '', sha256: '', publishedAt: '', majorUpdate: false, canInstallInPlace: false, installBlockedReason: '' },
      AnalyticsGetStatus: () => st.analytics,
      AnalyticsSetEnabled: (on: boolean) => (st.analytics = { ...st.analytics, enabled: on }),
      ICloudStatus: () => false,
      ICloudAuthStatus: () => false,
      ICloudConnectedAppleID: () => '',
    }
  }

  // Tags of the views: counts, rename and merge over "tags: [a, b]" front matter.
  private tagHandlers(): Record<string, (...args: never[]) => unknown> {
    const needIndex = (op: string) => {
      if (!this.tagsAvailable) throw new Error(`${op} is unavailable in this session`)
    }
    const notes = () => [...this.nodes.entries()].filter(([p, n]) => !n.dir && p.endsWith('.md'))
    const retag = (sources: string[], target: string) => {
      needIndex(sources.length > 1 ? 'MergeTags' : 'RenameTag')
      if (!target.trim()) throw new Error("the new tag name can't be empty")
      const result = { updated: 0, skipped: 0 }
      for (const [, n] of notes()) {
        if (n.content.startsWith(armor)) continue
        const tags = frontMatterTags(n.content)
        if (!tags.some((t) => sources.includes(t))) continue
        const next = [...new Set(tags.map((t) => (sources.includes(t) ? target.trim() : t)))]
        n.content = n.content.replace(/^(---\n[\s\S]*?)tags:\s*\[[^\]]*\]/, `$1tags: [${next.join(', ')}]`)
        result.updated++
      }
      return result
    }
    return {
      ListTags: () => {
        needIndex('ListTags')
        const counts = new Map<string, number>()
        for (const [, n] of notes()) for (const t of frontMatterTags(n.content)) counts.set(t, (counts.get(t) ?? 0) + 1)
        return [...counts].map(([tag, count]) => ({ tag, count }))
      },
      RenameTag: (from: string, to: string) => retag([from], to),
      MergeTags: (first: string, second: string, target: string) => retag([first, second], target),
    }
  }

  private ai(op: string, args: unknown[], answer: () => unknown = () => this.aiReply(op, args)): unknown {
    if (!this.aiAvailable) throw new Error(`${op} is unavailable in this session`)
    return answer()
  }

  private search(match: (path: string, n: Node) => boolean, query: string, limit: number): SearchResult[] {
    const out: SearchResult[] = []
    for (const [path, n] of this.nodes) {
      if (n.dir || !path.endsWith('.md') || n.content.startsWith(armor) || !match(path, n)) continue
      const name = path.slice(path.lastIndexOf('/') + 1)
      const at = query ? n.content.toLowerCase().indexOf(query.toLowerCase()) : -1
      const snippet = at >= 0 ? `${n.content.slice(Math.max(0, at - 20), at)}<mark>${n.content.slice(at, at + query.length)}</mark>${n.content.slice(at + query.length, at + query.length + 40)}` : ''
      out.push({ path, name, snippet, score: 1, tags: null, pinned: false })
    }
    return out.slice(0, limit)
  }

  /** The operation names this fake registers, by object. */
  registered(): { App: string[]; GoogleAPI: string[] } {
    return { App: Object.keys(this.handlers), GoogleAPI: Object.keys(this.googleHandlers) }
  }

  /** Puts `window.go` and `window.runtime` in place. */
  install(win: Window = window): void {
    const target = win as unknown as ShellGlobals
    target.go = { internal: { App: this.bind(this.handlers), GoogleAPI: this.bind(this.googleHandlers) } }
    target.runtime = {
      EventsOnMultiple: (name, cb) => {
        let set = this.listeners.get(name)
        if (!set) this.listeners.set(name, (set = new Set()))
        set.add(cb)
        return () => set.delete(cb)
      },
      EventsOff: (name) => void this.listeners.delete(name),
      Environment: () => Promise.resolve({ platform: 'linux' }),
      BrowserOpenURL: (url: string) => void this.calls.push({ op: 'BrowserOpenURL', args: [url] }),
      WindowFullscreen: () => {},
      WindowUnfullscreen: () => {},
      WindowIsFullscreen: () => Promise.resolve(false),
    }
  }

  private bind(handlers: Record<string, (...args: any[]) => unknown>): Record<string, (...args: unknown[]) => Promise<unknown>> {
    const app: Record<string, (...args: unknown[]) => Promise<unknown>> = {}
    for (const [op, fn] of Object.entries(handlers)) {
      app[op] = (...args: unknown[]) => {
        this.calls.push({ op, args })
        return new Promise((resolve, reject) => {
          const answer = () => {
            const failure = this.failing.get(op)
            if (failure !== undefined) return reject(new Error(failure))
            try {
              resolve(structuredClone((fn as (...a: unknown[]) => unknown)(...args)))
            } catch (err) {
              reject(err)
            }
          }
          const wait = this.latencies.get(op) ?? this.latency
          if (wait > 0) setTimeout(answer, wait)
          else answer()
        })
      }
    }
    return app
  }
}

// Operations whose subsystems are not in this session answer the way the
// back end does for a service that did not start.
const laterApp = [
  'GetPinnedNotes', 'DigestGet', 'DigestGenerate', 'DashboardsList', 'AIMeetingInsights',
  // Automations & Sync, Account and the settings sections whose subsystems come later
  'SyncHubGetStatus', 'SyncHubDiscoverSetup', 'SyncHubListRecipes', 'SyncHubMCPListServers', 'SyncHubListDrivePairs', 'SyncHubRunDrivePairSync',
  'GetMacRemindersLists', 'GetMacRemindersListMappings', 'SaveMacRemindersListMappings', 'GetMacRemindersSyncStatus', 'RetryMacRemindersSyncPermission',
  'GetBackupSyncStatus', 'SetBackupSyncEnabled', 'SetBackupSyncFolders', 'ListBackupSyncFolders', 'TriggerBackupSyncNow', 'RcloneListRemotes', 'GoogleDriveListTaggedFiles', 'ProfileLoad', 'ProfileSave', 'ZarivaAuthLogout',
  'ICloudAuthDisconnect', 'ICloudAuthConnect', 'ICloudConnect', 'ICloudDisconnect', 'ClipperStatus', 'ClipperGeneratePairingCode', 'TriggerMacRemindersSync',
  'LocalTranscriptionStatus', 'DownloadAppUpdate',
]
const laterGoogle = ['GoogleConnect', 'GoogleDisconnect', 'GoogleTasksListTasks', 'GoogleCalendarListEvents', 'GoogleDocsListSharedWithMe']

function json<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T
}

/** The tags of a note's front matter written as "tags: [a, b]". */
function frontMatterTags(content: string): string[] {
  const m = /^---\n([\s\S]*?)\n---/.exec(content)
  const list = m && /^tags:\s*\[([^\]]*)\]/m.exec(m[1]!)
  return list ? list[1]!.split(',').map((t) => t.trim()).filter(Boolean) : []
}

const laterViewsA = [
  'ICloudListCalendars', 'ICloudListEvents', 'ICloudCreateEvent', 'ICloudDeleteEvent', 'ICloudListReminderLists', 'ICloudListReminders',
  'ICloudCreateReminder', 'ICloudCompleteReminder', 'TaskSyncStatus', 'TaskSyncPreviewGoogleTasks', 'TaskSyncConnectTodoistToken',
  'TaskSyncConfirmConnection', 'TaskSyncDisconnect', 'DigestExportToDailyDoc', 'AISetConfig',
  'DashboardCreateFromTemplate', 'MeetingCapturePermissions', 'MeetingCaptureStart', 'MeetingCaptureStop',
  'TranscribeAudioFile', 'AIImportMeetTranscript',
]

// Document operations: answered by the fake store when one is set, else by
// the other views' answers for the same name (`base`), else as without an account.
function routed(
  live: () => Record<string, (...args: any[]) => unknown> | null,
  shape: Record<string, unknown>,
  off: (names: string[]) => Record<string, (...args: any[]) => unknown>,
  base: Record<string, (...args: any[]) => unknown> = {},
): Record<string, (...args: any[]) => unknown> {
  const names = Object.keys(shape)
  const fallback = { ...off(names), ...base }
  return Object.fromEntries(names.map((n) => [n, (...args: unknown[]) => (live()?.[n] ?? fallback[n]!)(...args)]))
}

function unavailable(names: string[]): Record<string, () => never> {
  return Object.fromEntries(
    names.map((name) => [
      name,
      () => {
        throw new Error(`${name} is unavailable in this session`)
      },
    ]),
  )
}

export function uninstall(win: Window = window): void {
  const target = win as unknown as ShellGlobals
  delete target.go
  delete target.runtime
}
