// radicale for the node tests: started as `/usr/bin/python3 -m radicale` on
// a free 127.0.0.1 port with a temporary storage folder and plain htpasswd
// users, and stopped by its process id.
//   const r = await startRadicale({ users: { 'alice@example.com': 'pw' } })
//   r.url, await r.mkcalendar(user, '/alice@example.com/tasks/', 'Tasks', ['VTODO']), await r.close()
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { once, spawnOwned } from './processes.mjs'

async function freePort() {
  const server = net.createServer()
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  await new Promise((resolve) => server.close(resolve))
  return port
}

const escapeXML = (s) => s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c])

export async function startRadicale({ users }) {
  const dir = mkdtempSync(path.join(tmpdir(), 'zz-radicale-'))
  writeFileSync(path.join(dir, 'users'), Object.entries(users).map(([u, p]) => `${u}:${p}\n`).join(''))
  const port = await freePort()
  const url = `http://127.0.0.1:${port}`
  const { child, exited } = spawnOwned('/usr/bin/python3', [
    '-m', 'radicale', '--config', '', '--server-hosts', `127.0.0.1:${port}`,
    '--storage-filesystem-folder', path.join(dir, 'collections'),
    '--auth-type', 'htpasswd', '--auth-htpasswd-filename', path.join(dir, 'users'), '--auth-htpasswd-encryption', 'plain',
    '--rights-type', 'owner_only',
  ], { stdio: ['ignore', 'ignore', 'pipe'] })
  let log = ''
  child.stderr.on('data', (d) => (log = (log + d).slice(-4000)))
  const auth = (user) => 'Basic ' + Buffer.from(`${user}:${users[user]}`).toString('base64')
  for (let i = 0; ; i++) {
    if (child.exitCode !== null) throw new Error(`radicale exited before serving:\n${log}`)
    try {
      await once(url + '/')
      break
    } catch (e) {
      if (i > 300) throw new Error(`radicale did not serve within 30 s:\n${log}`)
      await new Promise((r) => setTimeout(r, 100))
    }
  }
  return {
    url,
    /** A calendar collection at the decoded path, declaring these components. */
    async mkcalendar(user, collection, name, components) {
      const set = components.length
        ? `<C:supported-calendar-component-set>${components.map((c) => `<C:comp name="${c}"/>`).join('')}</C:supported-calendar-component-set>`
        : ''
      const body = `<?xml version="1.0" encoding="utf-8"?><C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop><D:displayname>${escapeXML(name)}</D:displayname>${set}</D:prop></D:set></C:mkcalendar>`
      const res = await once(url + collection.split('/').map(encodeURIComponent).join('/'), {
        method: 'MKCALENDAR',
        headers: { Authorization: auth(user), 'Content-Type': 'application/xml; charset=utf-8' },
        body,
      })
      if (res.status !== 201) throw new Error(`MKCALENDAR ${collection}: ${res.status} ${res.text}`)
    },
    /** One request as the user to a decoded path; gives {status, text, headers}. */
    async request(user, method, decodedPath, { headers = {}, body } = {}) {
      return once(url + decodedPath.split('/').map(encodeURIComponent).join('/'), {
        method,
        headers: { Authorization: auth(user), ...headers },
        body,
      })
    },
    async close() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
      const code = await exited
      rmSync(dir, { recursive: true, force: true })
      // radicale ends on SIGTERM without a code of its own.
      return code === 'SIGTERM' ? 0 : code
    },
  }
}
