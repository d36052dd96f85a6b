// The sync hub's MCP servers through the test host, against the npm
// reference server on a pretend home network (--mcp-lan: every ".local"
// name is that server), inside a network namespace of its own.
//   node synchub_mcp.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { startTestHost } from './testhost.mjs'
import { startEverythingServer } from './mcp_peer.mjs'

const bin = process.argv[2]
const off = 'this integration is turned off (Settings → Integrations)'
let server
let host
let settings
before(async () => {
  server = await startEverythingServer(3001)
  host = await startTestHost({ bin, prefix: 'zz-mcp-', keyring: true, args: ['--mcp-lan', String(server.port)] })
  settings = path.join(host.home, '.config', 'zariva-zedizedu')
  mkdirSync(settings, { recursive: true })
})
after(async () => {
  await closeAll({ host, server })
})

const switchTo = (enabled) => writeFileSync(path.join(settings, 'integrations.json'), JSON.stringify({ mcpClient: { enabled } }))
const stored = () => JSON.parse(readFileSync(path.join(settings, 'mcp-servers.json'), 'utf8')).servers
const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
const hub = {
  id: '', name: 'Everything', endpoint: 'http://everything.local:8123/mcp', transport: '', command: '',
  homeHubLan: true, allowInsecureHttp: true, allowUnpromptedReadOnly: false, enabled: true, bearerToken: '',
}
const echoAda = (serverId) => ({
  serverId, toolName: 'echo', templateArgs: { message: '{{ user.name }}' }, variables: { 'user.name': 'Ada' },
  sensitivity: '', encrypted: false, triggerKind: 'calendar.eventEnded', originRecipeId: '',
})

test('save, discover, run a recipe action, delete', async () => {
  switchTo(true)
  assert.deepEqual(await ok('SyncHubMCPListServers'), [])
  assert.equal(existsSync(path.join(settings, 'mcp-servers.json')), false)

  const saved = await ok('SyncHubMCPSaveServer', hub)
  const id = saved.config.id
  assert.match(id, /^mcp_[0-9a-f]{12}$/)
  assert.deepEqual(saved, {
    config: { id, name: 'Everything', slug: id, transport: 'streamable_http', endpoint: hub.endpoint, homeHubLan: true, allowInsecureHttp: true, enabled: true },
    hasAuthToken: false,
    tools: [],
  })

  const tools = await ok('SyncHubMCPDiscoverTools', id)
  const echo = tools.find((t) => t.name === 'echo')
  assert.ok(echo, JSON.stringify(tools.map((t) => t.name)))
  assert.equal(echo.inputSchema.type, 'object')
  const [listed] = await ok('SyncHubMCPListServers')
  assert.equal(listed.tools.length, tools.length)
  assert.match(listed.lastCheckedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/)
  assert.equal(stored()[0].tools.length, tools.length)

  const run = await ok('SyncHubMCPExecuteRecipeAction', echoAda(id))
  assert.equal(run.content[0].text, 'Echo: Ada')
  assert.equal(run.isError, undefined, 'isError is sent only when set')
  assert.equal((await call('SyncHubMCPExecuteRecipeAction', { ...echoAda(id), originRecipeId: 'rec_0123456789ab' })).e,
    'skipping MCP recipe call: maxHops=1 origin loop guard')

  assert.equal(await ok('SyncHubMCPDeleteServer', id), null)
  assert.deepEqual(await ok('SyncHubMCPListServers'), [])
  assert.deepEqual(stored(), [])
})

test('switched off: listing and deleting still work, the rest says so', async () => {
  switchTo(true)
  const { config: { id } } = await ok('SyncHubMCPSaveServer', hub)
  switchTo(false)
  assert.equal((await ok('SyncHubMCPListServers')).length, 1)
  assert.equal((await call('SyncHubMCPSaveServer', { ...hub, id, name: 'Renamed' })).e, off)
  assert.equal((await call('SyncHubMCPDiscoverTools', id)).e, off)
  assert.equal((await call('SyncHubMCPExecuteRecipeAction', echoAda(id))).e, off)
  assert.equal(stored()[0].config.name, 'Everything')
  assert.equal(await ok('SyncHubMCPDeleteServer', id), null)
  assert.deepEqual(await ok('SyncHubMCPListServers'), [])
})
