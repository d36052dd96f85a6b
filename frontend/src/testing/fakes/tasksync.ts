// Task sync: a hub of tasks and the connections the dialog makes. A Todoist
// token "good-token" is accepted; a pass links every hub task once.
import type { CanonicalTask, DryRunPlan, RunResult, TaskSyncConnection } from '../../api/tasksync'
import type { FakeBackend } from '../fakeBackend'
import { json, type Answers } from './support'

export class TaskSyncFake {
  taskSyncEnabled = true
  taskSyncConnections: TaskSyncConnection[] = []
  taskSyncTasks: CanonicalTask[] = []
  taskSyncLastSyncAt = ''
  taskSyncLastError = ''
}

const off = 'this integration is turned off (Settings → Integrations)'
const counts = (created: number): RunResult => ({ created, updated: 0, completed: 0, deleted: 0, linked: 0, skipped: 0, deletesHeldBack: false })

export function tasksyncAnswers(b: FakeBackend): Answers {
  let next = 0
  const on = () => {
    if (!b.taskSyncEnabled) throw new Error(off)
  }
  const pass = (): RunResult => {
    b.taskSyncLastSyncAt = '2024-05-15T14:00:00+02:00'
    return counts(b.taskSyncConnections.length ? b.taskSyncTasks.filter((t) => !t.completed).length : 0)
  }
  const plan = (provider: string, label: string): DryRunPlan => ({
    connectionId: `conn_${++next}`, provider, accountLabel: label, remoteListId: 'inbox', remoteListTitle: 'Inbox',
    linkedCount: 0, importCount: 0, pushCount: b.taskSyncTasks.filter((t) => !t.completed).length, deleteCount: 0,
  })
  return {
    App: {
      TaskSyncStatus: () => ({
        enabled: b.taskSyncEnabled, syncNoteTasks: true, checklistFilter: 'due_or_flagged', googleReady: false,
        connections: json(b.taskSyncConnections), lastSyncAt: b.taskSyncLastSyncAt, stateUnreadable: false,
        stateRelPath: '.zedizedu/tasksync/state.json', deletesHeldBack: false, lastError: b.taskSyncLastError, notices: [],
      }),
      TaskSyncListTasks: () => json(b.taskSyncTasks),
      TaskSyncQuickAdd: (text: string) => {
        if (!text.trim()) throw new Error('task title cannot be empty')
        const t: CanonicalTask = { id: `tsk_${++next}`, title: text.trim(), completed: false }
        b.taskSyncTasks.push(t)
        return json(t)
      },
      TaskSyncToggleTask: (id: string, completed: boolean) => {
        const t = b.taskSyncTasks.find((x) => x.id === id)
        if (!t) throw new Error(`task "${id}" not found`)
        t.completed = completed
        return json(t)
      },
      TaskSyncDeleteTask: (id: string) => {
        b.taskSyncTasks = b.taskSyncTasks.filter((t) => t.id !== id)
        return null
      },
      TaskSyncPreviewGoogleTasks: () => {
        on()
        throw new Error('connect your Google account first in Settings -> Google')
      },
      TaskSyncConnectTodoistToken: (token: string) => {
        on()
        if (token !== 'good-token') throw new Error('todoist rejected the API token (HTTP 401)')
        return plan('todoist', 'Todoist')
      },
      TaskSyncConfirmConnection: (request: string) => {
        on()
        const r = JSON.parse(request) as Record<string, string>
        if (!r.remoteListId) throw new Error('remoteListId is required')
        b.taskSyncConnections.push({ id: r.connectionId!, provider: r.provider!, collectionId: 'col_primary', accountLabel: r.accountLabel, remoteListId: r.remoteListId, remoteListTitle: r.remoteListTitle ?? '' })
        return pass()
      },
      TaskSyncDisconnect: (id: string) => {
        on()
        b.taskSyncConnections = b.taskSyncConnections.filter((c) => c.id !== id)
        return null
      },
      TaskSyncRunNow: () => {
        on()
        return pass()
      },
    },
  }
}
