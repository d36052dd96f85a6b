// Automations & Sync: status, recipes, MCP servers and the guided set-up.
import { op } from './op'

export const synchubOperations = {
  SyncHubGetStatus: op<[], Record<string, unknown> | null>(),
  SyncHubDiscoverSetup: op<[], Record<string, unknown> | null>(),
  SyncHubListRecipes: op<[], Record<string, unknown>[] | null>(),
  SyncHubMCPListServers: op<[], Record<string, unknown>[] | null>(),
}
