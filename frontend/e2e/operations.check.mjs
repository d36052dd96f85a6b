// Checks that every operation the UI calls (src/api/operations.ts) is
// registered by the back end: starts the test host with a throw-away home,
// asks it for its bound names and fails on each missing one.
//   node e2e/operations.check.mjs ../build/dev/bin/zedizedu-testhost
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createInterface } from 'node:readline'

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
const host = process.argv[2] ?? path.join(root, '..', 'build', 'dev', 'bin', 'zedizedu-testhost')

/** The operation names of one table in operations.ts (`Name: op<...>()` lines). */
export function tableNames(source, table) {
  const start = source.indexOf(`export const ${table} = {`)
  if (start < 0) throw new Error(`no table ${table} in operations.ts`)
  const end = source.indexOf('\n}', start)
  return [...source.slice(start, end).matchAll(/^\s+([A-Za-z0-9]+): op</gm)].map((m) => m[1])
}

const source = readFileSync(path.join(root, 'src', 'api', 'operations.ts'), 'utf8')
const wanted = { App: tableNames(source, 'appOperations'), GoogleAPI: tableNames(source, 'googleOperations') }

const home = mkdtempSync(path.join(tmpdir(), 'zz-ops-'))
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache'), XDG_DATA_HOME: path.join(home, '.local', 'share') }
const child = spawn(host, ['--home', home], { env, stdio: ['ignore', 'pipe', 'inherit'] })
let code = 1
try {
  const first = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test host did not start')), 20_000)
    child.once('error', reject)
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer)
      resolve(line)
    })
  })
  const { port, token } = JSON.parse(first)
  const names = await (await fetch(`http://127.0.0.1:${port}/__bridge/names?token=${encodeURIComponent(token)}`)).json()
  const missing = []
  for (const [object, list] of Object.entries(wanted)) {
    const have = new Set(names[object] ?? [])
    for (const name of list) if (!have.has(name)) missing.push(`${object}.${name}`)
  }
  const total = wanted.App.length + wanted.GoogleAPI.length
  if (missing.length) console.log(`not registered by the back end:\n  ${missing.join('\n  ')}`)
  console.log(`${total - missing.length} passed, ${missing.length} failed`)
  code = missing.length ? 1 : 0
} finally {
  child.kill('SIGTERM')
  rmSync(home, { recursive: true, force: true })
}
process.exit(code)
