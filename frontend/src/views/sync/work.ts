/** The work connectors' panel: its two connectors, its six work apps and the texts its rows show. */
import type { ConnectorSyncResult, ConnectorSyncRule, SaaSSyncRequest } from '../../api/operations'
import { formatDateTime } from '../../lib/dates'

export type WorkConnectorKind = 'jira' | 'monday'

export interface WorkConnectorInfo {
  kind: WorkConnectorKind
  name: string
  /** What the source picker picks. */
  source: string
  /** The heading a new checklist note gets. */
  description: string
}

export const workConnectors: readonly WorkConnectorInfo[] = [
  { kind: 'jira', name: 'Jira Cloud', source: 'Project', description: 'Issues assigned to you, from one project or all of them.' },
  { kind: 'monday', name: 'monday.com', source: 'Board', description: 'The items of one board.' },
]

export interface WorkAppInfo {
  provider: string
  name: string
  description: string
  /** The label of the container field; none for an app that syncs all of the user's items. */
  container?: string
  /** What an empty container field means, or how to fill it. */
  containerHint?: string
}

/** The work apps in the back end's order. */
export const workApps: readonly WorkAppInfo[] = [
  { provider: 'todoist', name: 'Todoist', description: 'Your tasks, from one project or all of them.', container: 'Project id', containerHint: 'All projects' },
  { provider: 'mstodo', name: 'Microsoft To Do', description: 'The tasks of one list.', container: 'List id', containerHint: 'Your first list' },
  { provider: 'github', name: 'GitHub', description: 'Issues and pull requests assigned to you.' },
  { provider: 'linear', name: 'Linear', description: 'Issues assigned to you.' },
  { provider: 'slack', name: 'Slack', description: 'The messages and files you saved.' },
  { provider: 'notion', name: 'Notion', description: 'The rows of a database, or the to-dos of a page.', container: 'Database id, or page:id', containerHint: 'page:…' },
]

/** A work app's sync: into the chosen destination only. */
export function workAppSyncRequest(provider: string, form: { container: string; target: 'vault_note' | 'google_tasks'; note: string; list: string }): SaaSSyncRequest {
  const rule = ruleToSave({ sourceId: form.container, sourceLabel: '', ...form })
  return { provider, containerId: rule.sourceId, targetKind: rule.targetKind, googleListTitle: rule.googleListTitle, noteRelPath: rule.noteRelPath }
}

export function syncCountsLine(r: ConnectorSyncResult): string {
  return `Fetched ${r.fetched} · ${r.created} created · ${r.updated} updated`
}

/** The last sync of this session; `when` formats its time. */
export function lastSyncLine(lastSyncAt: string, when: (iso: string) => string = localTime): string {
  return lastSyncAt ? `Last sync ${when(lastSyncAt)}` : 'Not synced this session'
}

function localTime(iso: string): string {
  return formatDateTime(iso)
}

/** The rule the form saves: enabled, with the other destination's field left empty. */
export function ruleToSave(form: { sourceId: string; sourceLabel: string; target: 'vault_note' | 'google_tasks'; note: string; list: string }): ConnectorSyncRule {
  return {
    enabled: true,
    sourceId: form.sourceId,
    sourceLabel: form.sourceLabel,
    targetKind: form.target,
    googleListTitle: form.target === 'google_tasks' ? form.list : '',
    noteRelPath: form.target === 'vault_note' ? form.note : '',
  }
}

