// Dashboards: the listing, templates and suggestions, resolving a dashboard
// into its widgets' rows, the in-place edits and checklist ticks, the
// assistant's proposals, and the web hosts approved for a dashboard.
import { op } from './op'

export interface DashboardInfo {
  path: string
  title: string
  modified: string
}

export interface DashboardTemplate {
  id: string
  title: string
  description: string
  widgets: number
  category: string
  services?: string[]
}

export interface DashboardSuggestion {
  id: string
  title: string
  description: string
  icon: string
  prompt: string
}

/** One data connection a generated dashboard can read. */
export interface DashboardConnectionInfo {
  id: string
  label: string
  description: string
  category: string
  available: boolean
  connected: boolean
}

/** The live-data wizard's choices; every key but `service` may be left out. */
export interface DashboardServiceSpec {
  service: string
  title?: string
  calendar?: string
  calendarLabel?: string
  taskList?: string
  taskListLabel?: string
  spreadsheet?: string
  sheet?: string
  range?: string
  columns?: string[]
  labelField?: string
  valueField?: string
  reminderList?: string
  url?: string
  jsonPath?: string
  queryFolder?: string
  queryTag?: string
  metricField?: string
}

export interface DashboardServiceCreateRequest {
  spec: DashboardServiceSpec
  folder?: string
}

/** Whether a copy of a built-in template holds widgets of an earlier version; empty templateId: nothing to refresh. */
export interface DashboardTemplateRefreshStatus {
  templateId: string
  title: string
  replaced: number
}

export interface DashboardHealthUpgradeStatus {
  needsUpgrade: boolean
  legacyImports: number
}

export interface DashboardHealthUpgradeResult {
  dashboardUpdated: boolean
  converted: number
  skipped: number
}

/** One widget's rows as a resolve gives them; every failure stays inside its widget. */
export interface DashboardWidgetResult {
  id: string
  rows: Record<string, unknown>[]
  error?: string
  encrypted?: boolean
  sensitive?: boolean
  pendingHost?: string
  connectAction?: string
  remote?: boolean
  peek?: Record<string, unknown>[]
}

export interface DashboardResolveResult {
  dashboard: Record<string, unknown> | null
  widgets: DashboardWidgetResult[]
}

/** Why a resolve runs: only "fs_event" takes the outside services' cached answers; "manual" empties them. */
export type DashboardResolveReason = 'open' | 'manual' | 'timer' | 'fs_event'

export const dashboardsOperations = {
  DashboardsList: op<[], DashboardInfo[]>(),
  /** The daily digest's absolute path, created from its template when the vault has none. */
  DashboardEnsureDailyDigest: op<[], string>(),
  DashboardTemplates: op<[], DashboardTemplate[]>(),
  DashboardSuggestions: op<[], DashboardSuggestion[]>(),
  DashboardCreateFromTemplate: op<[templateId: string, folder: string], string>(),
  /** The seven data connections, in a fixed order. */
  DashboardConnections: op<[], DashboardConnectionInfo[]>(),
  /** A new dashboard generated for one service; its absolute path. */
  DashboardCreateFromService: op<[request: DashboardServiceCreateRequest], string>(),
  DashboardTemplateRefreshStatus: op<[path: string], DashboardTemplateRefreshStatus>(),
  /** Replaces the widgets of an earlier template version with the current ones; sends "dashboard-updated". */
  DashboardRefreshTemplate: op<[path: string], null>(),
  DashboardHealthUpgradeStatus: op<[path: string], DashboardHealthUpgradeStatus>(),
  /** Swaps sample and Daily-only health cards for the current ones; with `convert`, converts legacy health logs. */
  DashboardUpgradeHealth: op<[path: string, convert: boolean], DashboardHealthUpgradeResult>(),
  DashboardResolve: op<[path: string, reason: DashboardResolveReason], DashboardResolveResult>(),
  /** As DashboardResolve with a range (today, yesterday, 7d, …) in place of every source's own. */
  DashboardResolveRange: op<[path: string, reason: DashboardResolveReason, range: string], DashboardResolveResult>(),
  DashboardSetRefresh: op<[path: string, refresh: string], null>(),
  DashboardReorderWidgets: op<[path: string, ids: string[]], null>(),
  DashboardSetWidgetLayout: op<[path: string, id: string, span: number, rows: number], null>(),
  /** Replaces the block with the same id, or adds it at the end. */
  DashboardUpsertWidget: op<[path: string, block: string], null>(),
  DashboardRemoveWidget: op<[path: string, id: string], null>(),
  /**
   * Ticks (true) or unticks a checklist line of a note, given the hash and the
   * line's text from the resolved row; a note changed since is refused.
   */
  DashboardSetChecklistItem: op<[path: string, hash: string, line: number, expected: string, done: boolean], null>(),
  /** Resolves with the day (YYYY-MM-DD, local; "" for today) at the present clock time as every source's now. */
  DashboardResolveDay: op<[path: string, reason: DashboardResolveReason, day: string], DashboardResolveResult>(),
  /** Sets (or, with "", clears) intention 1–3 of the day's Daily note. */
  DashboardSetIntention: op<[day: string, slot: number, text: string], null>(),
  /** Pulls yesterday's open intentions, or the oldest overdue items, into free slots; the number added. */
  DashboardCarryOverIntentions: op<[day: string], number>(),
  /** Appends a capture stamped with the present local time to the day's scratchpad. */
  DashboardAppendScratch: op<[day: string, text: string], null>(),
  /** Writes the assistant's proposal: a change while the note still holds `anchor`, or a new dashboard. */
  DashboardApplyProposal: op<[path: string, markdown: string, anchor: string], string>(),
  /**
   * Approves (true) or withdraws (false) a host for one dashboard note; the
   * host must be that of one of its web sources and listed in its
   * `dashboard.allowHosts`. Sends "dashboard-updated" with the note's path.
   */
  DashboardApproveHost: op<[dashboardPath: string, host: string, approve: boolean], null>(),
}
