// Opt-in usage events: recorded calls only.
import type { AnalyticsStatus } from '../../api/analytics'
import type { FakeBackend } from '../fakeBackend'
import type { Answers } from './support'

export class AnalyticsFake {
  analytics: AnalyticsStatus = { enabled: false, configured: true }
}

export function analyticsAnswers(b: FakeBackend): Answers {
  return {
    App: {
      AnalyticsTrack: () => null,
      AnalyticsGetStatus: () => b.analytics,
      AnalyticsSetEnabled: (on: boolean) => (b.analytics = { ...b.analytics, enabled: on }),
    },
  }
}
