// STAND-IN(dashboards): the listings answer once `dashboards` is set.
import { dashboardsOperations, type DashboardInfo, type DashboardSuggestion, type DashboardTemplate } from '../../api/dashboards'
import type { FakeBackend } from '../fakeBackend'
import { unavailable, type Answers } from './support'

export class DashboardsFake {
  /** The dashboard listings once set; unavailable before. */
  dashboards: { list: DashboardInfo[]; templates: DashboardTemplate[]; suggestions: DashboardSuggestion[] } | null = null
}

export function dashboardsAnswers(b: FakeBackend): Answers {
  const listings = (op: string) => {
    if (!b.dashboards) throw new Error(`${op} is unavailable in this session`)
    return b.dashboards
  }
  return {
    App: {
      ...unavailable(Object.keys(dashboardsOperations)),
      DashboardsList: () => listings('DashboardsList').list,
      DashboardTemplates: () => listings('DashboardTemplates').templates,
      DashboardSuggestions: () => listings('DashboardSuggestions').suggestions,
    },
  }
}
