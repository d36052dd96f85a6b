// Checks the back-end texts the UI reacts to (src/api/errors.ts) against the
// back end's sources: a sentinel must be declared in its file with a text
// that holds the UI's text, a literal text must appear in its file, and a
// system error's text must be the system's.
//   node e2e/errors.check.mjs
import fs from 'node:fs'
import path from 'node:path'
import util from 'node:util'
import os from 'node:os'
import { fileURLToPath } from 'node:url'

const frontend = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
const repo = path.dirname(frontend)
const source = fs.readFileSync(path.join(frontend, 'src', 'api', 'errors.ts'), 'utf8')

// The table is plain object literals; read it without a TypeScript build.
const body = source.slice(source.indexOf('{', source.indexOf('backendErrors')), source.indexOf('} as const') + 1)
const table = Function(`return (${body})`)()

// A C++ string literal's text, adjacent literals joined.
function literalText(cpp) {
  return [...cpp.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1].replace(/\\(.)/g, '$1')).join('')
}

const systemErrors = util.getSystemErrorMap()
const problems = []
for (const [name, e] of Object.entries(table)) {
  if (e.errno) {
    const code = os.constants.errno[e.errno]
    const message = code === undefined ? undefined : systemErrors.get(-code)?.[1]
    if (!message?.toLowerCase().includes(e.text.toLowerCase())) problems.push(`${name}: ${e.errno} does not say "${e.text}"`)
    continue
  }
  const file = path.join(repo, e.file)
  if (!fs.existsSync(file)) {
    problems.push(`${name}: ${e.file} is gone`)
    continue
  }
  const cpp = fs.readFileSync(file, 'utf8')
  if (e.sentinel) {
    const decl = cpp.match(new RegExp(`Sentinel\\s+${e.sentinel}\\s*\\{([^}]*)\\}`))
    if (!decl) problems.push(`${name}: no sentinel ${e.sentinel} in ${e.file}`)
    else if (!literalText(decl[1]).includes(e.text)) problems.push(`${name}: ${e.sentinel} no longer says "${e.text}"`)
  } else if (!literalText(cpp).includes(e.text) && !cpp.includes(e.text)) {
    problems.push(`${name}: ${e.file} no longer says "${e.text}"`)
  }
}
const total = Object.keys(table).length
if (problems.length) console.log(`the UI's back-end texts disagree with the back end:\n  ${problems.join('\n  ')}`)
console.log(`${total - problems.length} passed, ${problems.length} failed`)
process.exit(problems.length ? 1 : 0)
