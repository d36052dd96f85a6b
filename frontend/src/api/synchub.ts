// Automations & Sync: status, recipes, MCP servers, the guided set-up and
// the Apple Health archive import.
import { op } from './op'

/**
 * The Apple Health import's argument. The destination is taken for the
 * panel's sake only: day notes always go to their own paths under
 * `Health/Sources`.
 */
export interface HealthImportRequest {
  destZedizedu: string
}

export const synchubOperations = {
  SyncHubGetStatus: op<[], Record<string, unknown> | null>(),
  SyncHubDiscoverSetup: op<[], Record<string, unknown> | null>(),
  SyncHubListRecipes: op<[], Record<string, unknown>[] | null>(),
  SyncHubMCPListServers: op<[], Record<string, unknown>[] | null>(),
  /** Asks for an export.zip or export.xml; the number of day notes written, 0 when the dialog is cancelled. */
  SyncHubImportAppleHealthArchive: op<[request: HealthImportRequest], number>(),
}
