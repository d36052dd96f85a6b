// Dashboards: the listing, templates and suggestions, and the web hosts
// approved for a dashboard.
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

export const dashboardsOperations = {
  DashboardsList: op<[], unknown[] | null>(),
  DashboardTemplates: op<[], DashboardTemplate[] | null>(),
  DashboardSuggestions: op<[], DashboardSuggestion[] | null>(),
  DashboardCreateFromTemplate: op<[templateId: string, folder: string], string>(),
  /**
   * Approves (true) or withdraws (false) a host for one dashboard note; the
   * host must be that of one of its web sources and listed in its
   * `dashboard.allowHosts`. Sends "dashboard-updated" with the note's path.
   */
  DashboardApproveHost: op<[dashboardPath: string, host: string, approve: boolean], null>(),
}
