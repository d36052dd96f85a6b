/**
 * The bound operations the UI calls, with their argument and result types,
 * composed from one file per family of the back end (`./vault`, `./search`,
 * …, `./google`). A family's file declares its operations and the records
 * they carry; a subsystem that lands changes its own file only. These tables
 * are the one list of operations: the call wrappers in `client.ts` are built
 * from them, and the operations check (e2e/operations.check.mjs) compares
 * their declared types with the back end's. Declare an operation in its
 * family before calling it anywhere.
 */
import type { Op, UnionToIntersection } from './op'
import * as vault from './vault'
import * as shell from './shell'
import * as vaultcrypto from './vaultcrypto'
import * as search from './search'
import * as settings from './settings'
import * as runcode from './runcode'
import * as analytics from './analytics'
import * as updater from './updater'
import * as assistant from './assistant'
import * as model from './model'
import * as aisettings from './aisettings'
import * as embeddings from './embeddings'
import * as account from './account'
import * as meeting from './meeting'
import * as transcription from './transcription'
import * as localtranscription from './localtranscription'
import * as dashboards from './dashboards'
import * as digest from './digest'
import * as reminders from './reminders'
import * as tasksync from './tasksync'
import * as synchub from './synchub'
import * as folderbridges from './folderbridges'
import * as backup from './backup'
import * as clipper from './clipper'
import * as icloud from './icloud'
import * as google from './google'

export type { Op } from './op'
export type * from './vault'
export type * from './shell'
export type * from './vaultcrypto'
export type * from './search'
export type * from './settings'
export type * from './runcode'
export type * from './analytics'
export type * from './updater'
export type * from './assistant'
export type * from './model'
export type * from './aisettings'
export type * from './embeddings'
export type * from './account'
export type * from './meeting'
export type * from './transcription'
export type * from './localtranscription'
export type * from './dashboards'
export type * from './digest'
export type * from './reminders'
export type * from './tasksync'
export type * from './synchub'
export type * from './folderbridges'
export type * from './backup'
export type * from './clipper'
export type * from './icloud'
export type * from './google'

type Table = Record<string, Op<unknown[], unknown>>

/** One bound object's table from its families' tables; a name declared by two families is refused. */
function compose<T extends Record<string, Table>>(tables: T): UnionToIntersection<T[keyof T]> {
  const out: Table = {}
  for (const [family, table] of Object.entries(tables)) {
    for (const [name, declared] of Object.entries(table)) {
      if (name in out) throw new Error(`${name} is declared twice (again by ${family})`)
      out[name] = declared
    }
  }
  return out as UnionToIntersection<T[keyof T]>
}

/** The operations of `App`, by family. */
export const appTables = {
  vault: vault.vaultOperations,
  shell: shell.shellOperations,
  vaultcrypto: vaultcrypto.vaultcryptoOperations,
  search: search.searchOperations,
  settings: settings.settingsOperations,
  runcode: runcode.runcodeOperations,
  analytics: analytics.analyticsOperations,
  updater: updater.updaterOperations,
  assistant: assistant.assistantOperations,
  model: model.modelOperations,
  aisettings: aisettings.aisettingsOperations,
  embeddings: embeddings.embeddingsOperations,
  account: account.accountOperations,
  meeting: meeting.meetingOperations,
  transcription: transcription.transcriptionOperations,
  localtranscription: localtranscription.localtranscriptionOperations,
  dashboards: dashboards.dashboardsOperations,
  digest: digest.digestOperations,
  reminders: reminders.remindersOperations,
  tasksync: tasksync.tasksyncOperations,
  synchub: synchub.synchubOperations,
  folderbridges: folderbridges.folderbridgesOperations,
  backup: backup.backupOperations,
  clipper: clipper.clipperOperations,
  icloud: icloud.icloudOperations,
  google: google.googleAppOperations,
}

export const appOperations = compose(appTables)
export const googleOperations = compose({ google: google.googleApiOperations })

export type AppOperations = typeof appOperations
export type GoogleOperations = typeof googleOperations
export type BoundObject = 'App' | 'GoogleAPI'

/** Every operation name the UI calls, by bound object. */
export const operationNames: Record<BoundObject, string[]> = {
  App: Object.keys(appOperations),
  GoogleAPI: Object.keys(googleOperations),
}

/** The names the UI calls that `registered` lacks (a back end's or a fake's), as "Object.Name". */
export function missingOperations(registered: Record<BoundObject, readonly string[]>): string[] {
  const missing: string[] = []
  for (const object of Object.keys(operationNames) as BoundObject[]) {
    const have = new Set(registered[object] ?? [])
    for (const name of operationNames[object]) {
      if (!have.has(name)) missing.push(`${object}.${name}`)
    }
  }
  return missing
}
