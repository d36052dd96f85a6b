import { describe, expect, it } from 'vitest'
import type { MCPServerView } from '../../api/operations'
import { formOfServer, saveRequestOf, serverLine, toggledRequest, toolMark } from './aiTools'

const view: MCPServerView = {
  config: { id: 'mcp_0123456789ab', name: 'Home hub', slug: 'mcp_0123456789ab', transport: 'streamable_http', endpoint: 'http://hub.local:8123/mcp', homeHubLan: true, allowInsecureHttp: true, enabled: true },
  hasAuthToken: true,
  tools: [{ name: 'echo', annotations: {} }],
  lastCheckedAt: '2026-12-28T10:00:00Z',
}

describe('AI tool servers', () => {
  it.each([
    [view, 'http://hub.local:8123/mcp · 1 tool · token stored · checked at 2026-12-28T10:00:00Z'],
    [{ ...view, hasAuthToken: false, tools: [], lastCheckedAt: undefined }, 'http://hub.local:8123/mcp · 0 tools · no token · never checked'],
  ])('describes a server in one line', (v, line) => expect(serverLine(v, (iso) => `at ${iso}`)).toBe(line))

  it('edits a stored server without its token and switches it keeping the rest', () => {
    const form = formOfServer(view)
    expect(form).toEqual({ id: view.config.id, name: 'Home hub', endpoint: view.config.endpoint, bearerToken: '', homeHubLan: true, allowInsecureHttp: true, allowUnpromptedReadOnly: false, enabled: true })
    expect(saveRequestOf(form)).toEqual({ ...form, transport: '', command: '' })
    expect(toggledRequest(view, false)).toEqual({ ...form, enabled: false, transport: '', command: '' })
  })

  it.each([
    [{ name: 't', annotations: {} }, 'Changes data'],
    [{ name: 't', annotations: { readOnlyHint: true } }, 'Read-only'],
    [{ name: 't', annotations: {}, readOnlyHint: true }, 'Read-only'],
    [{ name: 't', annotations: { destructiveHint: true } }, 'Changes data'],
  ])('marks %j as %s', (tool, mark) => expect(toolMark(tool)).toBe(mark))
})
