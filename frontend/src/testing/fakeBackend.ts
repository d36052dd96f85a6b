/**
 * An in-memory stand-in for the bound objects and the shell runtime, for unit
 * tests and for looking at the UI without the desktop app. It keeps a vault
 * of folders and notes and answers the file and vault operations the way the
 * back end does; every call is logged.
 */
import type { FileEntry, FileTree, PermissionsConfig, ScoredNote, SearchResult, VersionMeta } from '../api/operations'
import type { ShellGlobals } from '../api/client'
import { docsUnavailable, FakeDrive, FakeICloud } from './fakeDocs'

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
  relatedHits: ScoredNote[] = []
  embeddings = { indexed: 0, total: 0, pendingMigration: false }
  permissions: PermissionsConfig = { aiExcludedFolders: [], aiExcludedTags: [] }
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
    HasKeyBackup: () => false,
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
    SearchByTag: (tag: string, limit: number) => this.search((_p, n) => n.content.includes(`#${tag}`), '', limit),
    PermissionsGet: () => this.permissions,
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
    ...unavailable(laterApp),
    ...routed(() => this.icloud?.handlers() ?? null, new FakeICloud().handlers(), docsUnavailable.icloud),
    ...routed(() => this.drive?.appHandlers() ?? null, new FakeDrive().appHandlers(), docsUnavailable.google),
  }

  /** The Google object: no account is connected; the rest is a later subsystem. */
  googleHandlers: Record<string, (...args: any[]) => unknown> = {
    GoogleAuthStatus: () => false,
    ...unavailable(laterGoogle),
    ...routed(() => this.drive?.handlers() ?? null, new FakeDrive().handlers(), docsUnavailable.google),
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
  'ListTags', 'GetPinnedNotes', 'RenameTag', 'MergeTags', 'DigestGet', 'DigestGenerate', 'DashboardsList',
  'SyncHubDiscoverSetup', 'SyncHubListRecipes', 'SyncHubMCPListServers', 'AIMeetingInsights', 'ProfileLoad', 'IntegrationsGet',
  'GetBackupSyncStatus', 'LocalTranscriptionStatus', 'ICloudStatus', 'GetMacRemindersSyncStatus', 'GetAppVersion',
  'GoogleDriveListTaggedFiles',
]
const laterGoogle = ['GoogleConnect', 'GoogleTasksListTasks', 'GoogleCalendarListEvents', 'GoogleDocsListSharedWithMe']

// Document operations: answered by the fake store when one is set, else as without an account.
function routed(
  live: () => Record<string, (...args: any[]) => unknown> | null,
  shape: Record<string, unknown>,
  off: (names: string[]) => Record<string, (...args: any[]) => unknown>,
): Record<string, (...args: any[]) => unknown> {
  const names = Object.keys(shape)
  const fallback = off(names)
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
