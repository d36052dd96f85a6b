// Task sync: the task hub over the vault's task lines, and its connections
// to task apps.
import { op } from './op'

/** A task of the hub, or a note's task line not yet in it. */
export interface CanonicalTask {
  id: string
  collectionId?: string
  title: string
  notes?: string
  completed: boolean
  completedAt?: string
  dueDate?: string
  dueTime?: string
  recurrence?: string
  flagged?: boolean
  priority?: string
  tags?: string[]
  noteRef?: string
  noteLine?: number
  updatedAt?: string
  syncedProviders?: string[]
}

export interface TaskSyncConnection {
  id: string
  provider: string
  preset?: string
  collectionId: string
  accountLabel?: string
  remoteListId: string
  remoteListTitle: string
  lastSyncAt?: string
  authError?: string
}

export interface CapabilityNotice {
  provider: string
  code: string
  message: string
}

export interface TaskSyncStatusView {
  enabled: boolean
  syncNoteTasks: boolean
  checklistFilter: string
  googleReady: boolean
  connections: TaskSyncConnection[]
  lastSyncAt: string
  stateUnreadable: boolean
  stateRelPath: string
  deletesHeldBack: boolean
  lastError: string
  notices: CapabilityNotice[]
}

export interface RemoteList {
  id: string
  title: string
  isPrimary?: boolean
}

export interface DryRunPlan {
  connectionId: string
  provider: string
  preset?: string
  accountLabel?: string
  remoteListId: string
  remoteListTitle: string
  availableLists?: RemoteList[]
  linkedCount: number
  importCount: number
  pushCount: number
  deleteCount: number
}

/** What one sync pass did. */
export interface RunResult {
  created: number
  updated: number
  completed: number
  deleted: number
  linked: number
  skipped: number
  deletesHeldBack: boolean
  notices?: CapabilityNotice[]
  errors?: string[]
  /** Fields changed on both sides: the service's value was kept. */
  conflicts?: ConflictEntry[]
}

/** A field changed in the hub and in a service between two passes. */
export interface ConflictEntry {
  taskId: string
  provider: string
  field: string
  keptValue: string
  supersededText: string
  recordedAt: string
}

export const tasksyncOperations = {
  TaskSyncStatus: op<[], TaskSyncStatusView>(),
  TaskSyncListTasks: op<[], CanonicalTask[]>(),
  TaskSyncQuickAdd: op<[text: string], CanonicalTask>(),
  TaskSyncToggleTask: op<[id: string, completed: boolean], CanonicalTask>(),
  TaskSyncDeleteTask: op<[id: string], null>(),
  TaskSyncPreviewGoogleTasks: op<[], DryRunPlan>(),
  TaskSyncConnectTodoistToken: op<[token: string], DryRunPlan>(),
  TaskSyncConfirmConnection: op<[request: string], RunResult>(),
  TaskSyncDisconnect: op<[connectionId: string], null>(),
  TaskSyncRunNow: op<[], RunResult>(),
}
