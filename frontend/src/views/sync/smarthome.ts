/** The Smart home panel: its appliance clouds and the texts its rows and the restock check show. */
import type { ApplianceRestockSyncRequest, ApplianceRestockSyncResult, SmartHomeStatus } from '../../api/operations'

export type ApplianceCloudKind = 'homeconnect' | 'smartthings' | 'lgthinq'

export interface ApplianceCloudInfo {
  kind: ApplianceCloudKind
  name: string
  description: string
  /** What its count counts. */
  noun: 'appliance' | 'device'
  /** LG ThinQ's accounts belong to a country. */
  country: boolean
}

export const applianceClouds: readonly ApplianceCloudInfo[] = [
  { kind: 'homeconnect', name: 'Home Connect', description: 'Dishwashers and coffee machines: salt, tabs, rinse aid, beans, descaler, the water tank.', noun: 'appliance', country: false },
  { kind: 'smartthings', name: 'SmartThings', description: 'Washers, dryers and fridges: water filters, drum care, batteries.', noun: 'device', country: false },
  { kind: 'lgthinq', name: 'LG ThinQ', description: 'Washers and fridges: water filters, tub cleaning, batteries.', noun: 'device', country: true },
]

export const defaultShoppingNote = 'Shopping List.md'
export const defaultMaintenanceNote = 'Home Maintenance.md'

/** One cloud's connection as the status has it. */
export function cloudState(kind: ApplianceCloudKind, s: SmartHomeStatus): { connected: boolean; count: number } {
  if (kind === 'homeconnect') return { connected: s.homeConnectConnected, count: s.homeConnectApplianceCount }
  if (kind === 'smartthings') return { connected: s.smartThingsConnected, count: s.smartThingsDeviceCount }
  return { connected: s.lgThinQConnected, count: s.lgThinQDeviceCount }
}

export function countLine(count: number, noun: ApplianceCloudInfo['noun']): string {
  return `Connected · ${count} ${noun}${count === 1 ? '' : 's'}`
}

/** The connected Home Assistant server: its location name, address and whether it is reached on the local network. */
export function homeAssistantLine(s: SmartHomeStatus): string {
  return [s.homeAssistantLocationName, s.homeAssistantBaseUrl, s.homeAssistantAllowLan ? 'local network' : ''].filter(Boolean).join(' · ')
}

/** Entity ids typed as a list: split at commas, blanks and line breaks. */
export function parseEntityIds(text: string): string[] {
  return text.split(/[\s,]+/).filter(Boolean)
}

export function restockRequest(form: { shopping: string; maintenance: string; entities: string }): ApplianceRestockSyncRequest {
  return { homeAssistantEntityIds: parseEntityIds(form.entities), shoppingNoteRelPath: form.shopping.trim(), maintenanceNoteRelPath: form.maintenance.trim() }
}

export function restockLine(r: ApplianceRestockSyncResult): string {
  return `Observed ${r.observedAlerts} · ${r.shoppingAdded} added to shopping · ${r.maintenanceAdded} added to maintenance`
}

/** The note a check wrote to, as the back end chose it: the field, or its default when blank. */
export function notePathOf(field: string, fallback: string): string {
  return field.trim() || fallback
}
