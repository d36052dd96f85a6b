import { describe, expect, it } from 'vitest'
import type { SmartHomeStatus } from '../../api/operations'
import { cloudState, countLine, homeAssistantLine, notePathOf, parseEntityIds, restockLine, restockRequest } from './smarthome'

const status: SmartHomeStatus = {
  enabled: true, homeAssistantConnected: true, homeAssistantBaseUrl: 'http://homeassistant.local:8123', homeAssistantAllowLan: true,
  homeAssistantLocationName: 'Home', homeConnectConnected: true, homeConnectApplianceCount: 1, smartThingsConnected: false,
  smartThingsDeviceCount: 0, lgThinQConnected: true, lgThinQDeviceCount: 3,
}

describe('smart home', () => {
  it('reads each connection from the status', () => {
    expect(cloudState('homeconnect', status)).toEqual({ connected: true, count: 1 })
    expect(cloudState('smartthings', status)).toEqual({ connected: false, count: 0 })
    expect(cloudState('lgthinq', status)).toEqual({ connected: true, count: 3 })
    expect(countLine(1, 'appliance')).toBe('Connected · 1 appliance')
    expect(countLine(3, 'device')).toBe('Connected · 3 devices')
    expect(homeAssistantLine(status)).toBe('Home · http://homeassistant.local:8123 · local network')
    expect(homeAssistantLine({ ...status, homeAssistantLocationName: '', homeAssistantAllowLan: false })).toBe('http://homeassistant.local:8123')
  })
  it('builds the check from the form and reads its result', () => {
    expect(parseEntityIds(' sensor.salt,binary_sensor.tank\n sensor.beans ,, ')).toEqual(['sensor.salt', 'binary_sensor.tank', 'sensor.beans'])
    expect(restockRequest({ shopping: ' Home/Buy.md ', maintenance: '', entities: '' })).toEqual({
      homeAssistantEntityIds: [], shoppingNoteRelPath: 'Home/Buy.md', maintenanceNoteRelPath: '',
    })
    expect(restockLine({ observedAlerts: 2, shoppingAdded: 1, maintenanceAdded: 1 })).toBe('Observed 2 · 1 added to shopping · 1 added to maintenance')
    expect(notePathOf('  ', 'Shopping List.md')).toBe('Shopping List.md')
    expect(notePathOf(' Home/Buy.md', 'Shopping List.md')).toBe('Home/Buy.md')
  })
})
