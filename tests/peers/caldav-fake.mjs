// A CalDAV peer for tests, on 127.0.0.1:$PORT, in one of two modes.
//  - PROXY=http://127.0.0.1:P with PEER_USER and PEER_PASSWORD: a proxy in front of a
//    CalDAV server that has no authentication of its own; a request without
//    that Basic authorization gets 401, every other one is forwarded as it
//    came (the Authorization header removed). With KEEP_AUTH=1 it checks
//    nothing and forwards the Authorization header too, for a server that
//    authenticates itself. Scripted rules (below) answer first; what they
//    do not match is forwarded.
//  - Without PROXY: a scripted server. POST /__fake/script adds rules
//    [{method, path, status, headers, body, times}], tried in order, the
//    first that matches answering (a rule with `times` answers that often);
//    anything unmatched gets 404.
// In both, GET /__fake/requests lists the requests that came (method, path,
// headers, body) and POST /__fake/reset forgets them and the rules. Prints
// "listening" once it serves.
import http from 'node:http'

const port = Number(process.env.PORT)
const proxy = process.env.PROXY ? new URL(process.env.PROXY) : null
const keepAuth = process.env.KEEP_AUTH === '1'
const expected = 'Basic ' + Buffer.from(`${process.env.PEER_USER ?? ''}:${process.env.PEER_PASSWORD ?? ''}`).toString('base64')
let rules = []
let seen = []

function reply(res, status, headers = {}, body = '') {
  res.writeHead(status, { 'Content-Length': Buffer.byteLength(body), ...headers })
  res.end(body)
}

function forward(req, res, body) {
  const headers = { ...req.headers, host: proxy.host }
  if (!keepAuth) delete headers.authorization
  const out = http.request({ host: proxy.hostname, port: proxy.port, method: req.method, path: req.url, headers }, (up) => {
    res.writeHead(up.statusCode, up.headers)
    up.pipe(res)
  })
  out.on('error', (e) => reply(res, 502, {}, String(e)))
  out.end(body)
}

// Answers by the first matching rule; false when none matches.
function scripted(req, res) {
  const i = rules.findIndex((r) => (!r.method || r.method === req.method) && r.path === req.url)
  if (i < 0) return false
  const r = rules[i]
  if (r.times !== undefined && --r.times <= 0) rules.splice(i, 1)
  reply(res, r.status, r.headers ?? {}, r.body ?? '')
  return true
}

http
  .createServer(async (req, res) => {
    const chunks = []
    for await (const c of req) chunks.push(c)
    const body = Buffer.concat(chunks)
    if (req.url.startsWith('/__fake/')) {
      if (req.url === '/__fake/requests') return reply(res, 200, { 'Content-Type': 'application/json' }, JSON.stringify(seen))
      if (req.url === '/__fake/reset') {
        rules = []
        seen = []
        return reply(res, 200, {}, '{}')
      }
      if (req.url === '/__fake/script') {
        rules.push(...JSON.parse(body.toString()))
        return reply(res, 200, {}, '{}')
      }
      return reply(res, 404)
    }
    seen.push({ method: req.method, path: req.url, headers: req.headers, body: body.toString() })
    if (!proxy) return scripted(req, res) || reply(res, 404, {}, 'no rule')
    if (!keepAuth && req.headers.authorization !== expected) return reply(res, 401, { 'WWW-Authenticate': 'Basic realm="caldav"' }, 'unauthorized')
    if (scripted(req, res)) return
    forward(req, res, body)
  })
  .listen(port, '127.0.0.1', () => console.log('listening'))
