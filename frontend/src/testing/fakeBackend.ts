/**
 * An in-memory stand-in for the bound objects and the shell runtime, for unit
 * tests and for looking at the UI without the desktop app. Each family of the
 * back end has its fake in `fakes/<family>.ts`: the state a test sets (as
 * fields of this object) and the answers of the family's operations, given
 * the way the back end gives them. This file composes them; every call is
 * logged.
 */
import type { ShellGlobals } from '../api/client'
import { appTables, googleOperations, type BoundObject } from '../api/operations'
import type { UnionToIntersection } from '../api/op'
import type { Answers, Handlers } from './fakes/support'
import { VaultFake, vaultAnswers } from './fakes/vault'
import { shellAnswers } from './fakes/shell'
import { VaultCryptoFake, vaultcryptoAnswers } from './fakes/vaultcrypto'
import { SearchFake, searchAnswers } from './fakes/search'
import { SettingsFake, settingsAnswers } from './fakes/settings'
import { runcodeAnswers } from './fakes/runcode'
import { AnalyticsFake, analyticsAnswers } from './fakes/analytics'
import { UpdaterFake, updaterAnswers } from './fakes/updater'
import { assistantAnswers } from './fakes/assistant'
import { ModelFake, modelAnswers } from './fakes/model'
import { AISettingsFake, aisettingsAnswers } from './fakes/aisettings'
import { EmbeddingsFake, embeddingsAnswers } from './fakes/embeddings'
import { AccountFake, accountAnswers } from './fakes/account'
import { MeetingFake, meetingAnswers } from './fakes/meeting'
import { TranscriptionFake, transcriptionAnswers } from './fakes/transcription'
import { LocalTranscriptionFake, localtranscriptionAnswers } from './fakes/localtranscription'
import { DashboardsFake, dashboardsAnswers } from './fakes/dashboards'
import { DigestFake, digestAnswers } from './fakes/digest'
import { RemindersFake, remindersAnswers } from './fakes/reminders'
import { TaskSyncFake, tasksyncAnswers } from './fakes/tasksync'
import { SyncHubFake, synchubAnswers } from './fakes/synchub'
import { FolderBridgesFake, folderbridgesAnswers } from './fakes/folderbridges'
import { BackupFake, backupAnswers } from './fakes/backup'
import { clipperAnswers } from './fakes/clipper'
import { ICloudFake, icloudAnswers } from './fakes/icloud'
import { GoogleFake, googleAnswers } from './fakes/google'

/** The state of every family's fake, each a field of the fake back end. */
const states = [
  VaultFake, VaultCryptoFake, SearchFake, SettingsFake, AnalyticsFake, UpdaterFake, ModelFake, AISettingsFake, AccountFake, EmbeddingsFake,
  TranscriptionFake, MeetingFake, LocalTranscriptionFake, DashboardsFake, DigestFake, RemindersFake, SyncHubFake, BackupFake, ICloudFake, GoogleFake,
  TaskSyncFake, FolderBridgesFake,
]

/** Each family's answers, by the family's name in `api/operations.ts`. */
const answers: Record<keyof typeof appTables, (b: FakeBackend) => Answers> = {
  vault: vaultAnswers,
  shell: shellAnswers,
  vaultcrypto: vaultcryptoAnswers,
  search: searchAnswers,
  settings: settingsAnswers,
  runcode: runcodeAnswers,
  analytics: analyticsAnswers,
  updater: updaterAnswers,
  assistant: assistantAnswers,
  model: modelAnswers,
  aisettings: aisettingsAnswers,
  embeddings: embeddingsAnswers,
  account: accountAnswers,
  meeting: meetingAnswers,
  transcription: transcriptionAnswers,
  localtranscription: localtranscriptionAnswers,
  dashboards: dashboardsAnswers,
  digest: digestAnswers,
  reminders: remindersAnswers,
  tasksync: tasksyncAnswers,
  synchub: synchubAnswers,
  folderbridges: folderbridgesAnswers,
  backup: backupAnswers,
  clipper: clipperAnswers,
  icloud: icloudAnswers,
  google: googleAnswers,
}

export interface FakeCall {
  op: string
  args: unknown[]
}

type FamilyState = UnionToIntersection<InstanceType<(typeof states)[number]>>

// The families' state and helpers are members of the fake back end itself,
// so a test sets `fake.hasKey` or calls `fake.addFile` whichever family owns it.
export interface FakeBackend extends FamilyState {}

export class FakeBackend {
  readonly calls: FakeCall[] = []
  readonly listeners = new Map<string, Set<(...data: unknown[]) => void>>()
  /** Operations that reject with the given text. */
  failing = new Map<string, string>()
  /** Milliseconds each call waits before answering (real timers or fake ones). */
  latency = 0
  /** Per-operation latency, over `latency`. */
  latencies = new Map<string, number>()
  private readonly tables: Record<BoundObject, Handlers>

  constructor(files: Record<string, string> = {}, root = '/vault') {
    for (const State of states) Object.assign(this, new State())
    this.addDir(root)
    for (const [rel, content] of Object.entries(files)) {
      const path = `${root}/${rel}`
      if (rel.endsWith('/')) this.addDir(path.slice(0, -1))
      else this.addFile(path, content)
    }
    this.tables = compose(this)
  }

  count(op: string): number {
    return this.calls.filter((c) => c.op === op).length
  }

  emit(name: string, ...data: unknown[]): void {
    for (const cb of this.listeners.get(name) ?? []) cb(...data)
  }

  /** The operation names this fake registers, by object. */
  registered(): { App: string[]; GoogleAPI: string[] } {
    return { App: Object.keys(this.tables.App), GoogleAPI: Object.keys(this.tables.GoogleAPI) }
  }

  /** Puts `window.go` and `window.runtime` in place. */
  install(win: Window = window): void {
    const target = win as unknown as ShellGlobals
    target.go = { internal: { App: this.bind(this.tables.App), GoogleAPI: this.bind(this.tables.GoogleAPI) } }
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

  private bind(handlers: Handlers): Record<string, (...args: unknown[]) => Promise<unknown>> {
    const app: Record<string, (...args: unknown[]) => Promise<unknown>> = {}
    for (const [op, fn] of Object.entries(handlers)) {
      app[op] = (...args: unknown[]) => {
        this.calls.push({ op, args })
        return new Promise((resolve, reject) => {
          const answer = () => {
            const failure = this.failing.get(op)
            if (failure !== undefined) return reject(new Error(failure))
            try {
              resolve(structuredClone(fn(...args)))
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

// The helpers of the families' state are methods of the fake back end.
for (const State of states) {
  for (const name of Object.getOwnPropertyNames(State.prototype)) {
    if (name !== 'constructor') Object.defineProperty(FakeBackend.prototype, name, Object.getOwnPropertyDescriptor(State.prototype, name)!)
  }
}

/**
 * The fake's answers by bound object. Each family answers exactly the
 * operations its family declares, so a family that lands replaces its own
 * fake and nothing else.
 */
function compose(b: FakeBackend): Record<BoundObject, Handlers> {
  const declared: Record<BoundObject, Record<string, string>> = { App: {}, GoogleAPI: {} }
  for (const [family, table] of Object.entries(appTables)) for (const name of Object.keys(table)) declared.App[name] = family
  for (const name of Object.keys(googleOperations)) declared.GoogleAPI[name] = 'google'
  const out: Record<BoundObject, Handlers> = { App: {}, GoogleAPI: {} }
  for (const [family, answer] of Object.entries(answers)) {
    const given = answer(b)
    for (const object of ['App', 'GoogleAPI'] as const) {
      for (const [name, fn] of Object.entries(given[object] ?? {})) {
        if (declared[object][name] !== family) throw new Error(`the ${family} fake answers ${object}.${name}, which ${declared[object][name] ?? 'no family'} declares`)
        out[object][name] = fn
      }
    }
  }
  return out
}

export function uninstall(win: Window = window): void {
  const target = win as unknown as ShellGlobals
  delete target.go
  delete target.runtime
}
