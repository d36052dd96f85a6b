import type { DashboardWidget, Row } from '../rules'
import type { ToggleItem } from '../lists'

/** What every card is given. */
export interface CardProps {
  widget: DashboardWidget
  /** The widget's rows after the row guard. */
  rows: Row[]
  /** The day the dashboard shows, `YYYY-MM-DD`, local. */
  day: string
  /** The open vault's folder and the dashboard note's path. */
  vault: string
  dashboardPath: string
}

/** What a checklist's inspect hands the page: a task row, or a note with its title. */
export type InspectTarget = { kind: 'task'; row: Row } | { kind: 'note'; path: string; title: string }

/** The events cards raise to the page. */
export interface CardEvents {
  'open-note': [path: string]
  'toggle-item': [item: ToggleItem]
  inspect: [target: InspectTarget]
  refresh: []
  'open-digest': []
}
