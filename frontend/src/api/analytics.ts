// Opt-in usage events.
import { op } from './op'

export interface AnalyticsStatus {
  enabled: boolean
  configured: boolean
}

export const analyticsOperations = {
  AnalyticsTrack: op<[event: string, params: Record<string, string>], null>(),
  AnalyticsGetStatus: op<[], AnalyticsStatus>(),
  AnalyticsSetEnabled: op<[enabled: boolean], AnalyticsStatus>(),
}
