/** The work connectors' panel: its two connectors and the texts its rows show. */
import type { ConnectorSyncResult, ConnectorSyncRule } from '../../api/operations'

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

export function syncCountsLine(r: ConnectorSyncResult): string {
  return `Fetched ${r.fetched} · ${r.created} created · ${r.updated} updated`
}

/** The last sync of this session; `when` formats its time. */
export function lastSyncLine(lastSyncAt: string, when: (iso: string) => string = localTime): string {
  return lastSyncAt ? `Last sync ${when(lastSyncAt)}` : 'Not synced this session'
}

function localTime(iso: string): string {
  const t = new Date(iso)
  return Number.isNaN(t.getTime()) ? iso : t.toLocaleString('en', { dateStyle: 'medium', timeStyle: 'short' })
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
