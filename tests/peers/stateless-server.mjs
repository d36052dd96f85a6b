// A stateless MCP server on the SDK (no session id): tools with read-only
// annotations, a tool list paged by nextCursor over more pages than a
// client fetches, and a tool that answers isError. Listens on 127.0.0.1 at
// $PORT and prints "listening" once it does.
import http from 'node:http'
import { Server } from '@modelcontextprotocol/sdk/server/index.js'
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js'
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js'

const PAGES = 7

function newServer() {
  const server = new Server({ name: 'zz-stateless', version: '1.0.0' }, { capabilities: { tools: {} } })
  server.setRequestHandler(ListToolsRequestSchema, async (req) => {
    const page = Number(req.params?.cursor ?? 0)
    const tools = [0, 1].map((i) => ({
      name: `p${page}_t${i}`,
      description: `tool ${i} of page ${page}`,
      inputSchema: { type: 'object', properties: {} },
      annotations: i === 0 ? { readOnlyHint: true } : { destructiveHint: true },
    }))
    return page + 1 < PAGES ? { tools, nextCursor: String(page + 1) } : { tools }
  })
  server.setRequestHandler(CallToolRequestSchema, async (req) => {
    if (req.params.name === 'fail') return { content: [{ type: 'text', text: 'it failed' }], isError: true }
    return { content: [{ type: 'text', text: `called ${req.params.name}` }] }
  })
  return server
}

http
  .createServer(async (req, res) => {
    const chunks = []
    for await (const c of req) chunks.push(c)
    const text = Buffer.concat(chunks).toString()
    const server = newServer()
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined })
    res.on('close', () => {
      transport.close()
      server.close()
    })
    await server.connect(transport)
    await transport.handleRequest(req, res, text ? JSON.parse(text) : undefined)
  })
  .listen(Number(process.env.PORT), '127.0.0.1', () => console.log('listening'))
