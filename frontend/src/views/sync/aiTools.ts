/** The AI tools tab: the form of one MCP tool server and the texts of its row. */
import type { MCPServerView, MCPToolDescriptor, SaveMCPServerRequest } from '../../api/operations'
import { localTime } from './hub'

export interface ServerForm {
  /** "" for a new server. */
  id: string
  name: string
  endpoint: string
  /** Never filled from a stored server: "" keeps the stored token. */
  bearerToken: string
  homeHubLan: boolean
  allowInsecureHttp: boolean
  allowUnpromptedReadOnly: boolean
  enabled: boolean
}

export function emptyServerForm(): ServerForm {
  return { id: '', name: '', endpoint: '', bearerToken: '', homeHubLan: false, allowInsecureHttp: false, allowUnpromptedReadOnly: false, enabled: true }
}

export function formOfServer(v: MCPServerView): ServerForm {
  const c = v.config
  return {
    id: c.id,
    name: c.name,
    endpoint: c.endpoint,
    bearerToken: '',
    homeHubLan: c.homeHubLan === true,
    allowInsecureHttp: c.allowInsecureHttp === true,
    allowUnpromptedReadOnly: c.allowUnpromptedReadOnly === true,
    enabled: c.enabled,
  }
}

export function saveRequestOf(f: ServerForm): SaveMCPServerRequest {
  return { ...f, transport: '', command: '' }
}

/** The stored server switched on or off; its token stays. */
export function toggledRequest(v: MCPServerView, enabled: boolean): SaveMCPServerRequest {
  return saveRequestOf({ ...formOfServer(v), enabled })
}

export function toolCount(n: number): string {
  return `${n} ${n === 1 ? 'tool' : 'tools'}`
}

/** The row's second line: endpoint, tools, token and last check; `when` formats the check's time. */
export function serverLine(v: MCPServerView, when: (iso: string) => string = localTime): string {
  const checked = v.lastCheckedAt ? `checked ${when(v.lastCheckedAt)}` : 'never checked'
  return [v.config.endpoint, toolCount(v.tools.length), v.hasAuthToken ? 'token stored' : 'no token', checked].join(' · ')
}

/** The tool's read-only mark as the server gave it. */
export function toolMark(t: MCPToolDescriptor): string {
  return t.readOnlyHint || t.annotations.readOnlyHint ? 'Read-only' : 'Changes data'
}
