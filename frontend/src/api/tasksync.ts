// Task sync with task apps.
import { op } from './op'

export interface TaskSyncStatusView {
  enabled: boolean
  syncNoteTasks: boolean
  googleReady: boolean
  connections: { id?: string; connectionId?: string; provider?: string; accountLabel?: string; remoteListTitle?: string }[]
  lastSyncAt: string
  lastError: string
}

export interface DryRunPlan {
  connectionId: string
  provider: string
  preset?: string
  accountLabel?: string
  remoteListId: string
  remoteListTitle: string
  linkedCount: number
  importCount: number
  pushCount: number
}

export const tasksyncOperations = {
  TaskSyncStatus: op<[], TaskSyncStatusView>(),
  TaskSyncPreviewGoogleTasks: op<[], DryRunPlan>(),
  TaskSyncConnectTodoistToken: op<[token: string], DryRunPlan>(),
  TaskSyncConfirmConnection: op<[request: string], unknown>(),
  TaskSyncDisconnect: op<[connectionId: string], null>(),
}
