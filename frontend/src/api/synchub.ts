// Automations & Sync: status, recipes, MCP servers, the guided set-up, the
// Apple Health archive import and the Google Health import.
import { op } from './op'

/**
 * The Apple Health import's argument. The destination is taken for the
 * panel's sake only: day notes always go to their own paths under
 * `Health/Sources`.
 */
export interface HealthImportRequest {
  destZedizedu: string
}

/** The Google Health import's state; `lastSync` and `days` only while connected. */
export interface GoogleHealthStatus {
  configured: boolean
  connected: boolean
  /** The end of the last successful sync, UTC, RFC 3339 to the second; "" before one. */
  lastSync: string
  /** The number of day notes the last sync wrote. */
  days: number
}

export const synchubOperations = {
  SyncHubGetStatus: op<[], Record<string, unknown> | null>(),
  SyncHubDiscoverSetup: op<[], Record<string, unknown> | null>(),
  SyncHubListRecipes: op<[], Record<string, unknown>[] | null>(),
  SyncHubMCPListServers: op<[], Record<string, unknown>[] | null>(),
  /** Asks for an export.zip or export.xml; the number of day notes written, 0 when the dialog is cancelled. */
  SyncHubImportAppleHealthArchive: op<[request: HealthImportRequest], number>(),
  SyncHubGoogleHealthStatus: op<[], GoogleHealthStatus>(),
  /** The browser sign-in, then the first sync of 30 days. */
  SyncHubGoogleHealthConnect: op<[], GoogleHealthStatus>(),
  /** The last 7 days once a sync succeeded, else 30. */
  SyncHubGoogleHealthSync: op<[], GoogleHealthStatus>(),
  /** Revokes the token at Google (best effort) and forgets it. */
  SyncHubGoogleHealthDisconnect: op<[], null>(),
}
