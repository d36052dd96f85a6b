// Dashboards: the listing, templates and suggestions.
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
}
