// Checks the UI's operations (src/api/operations.ts and its families) against
// the back end: starts the test host, and fails on every operation the UI
// calls that the back end does not register, and on every declaration whose
// argument count or kinds, or result kind, disagree with the types the back
// end publishes.
//   node e2e/operations.check.mjs ../build/dev/bin/zedizedu-testhost
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { startTestHost } from '../../tests/e2e/testhost.mjs'
import { compareOperations, declaredOperations } from './operationTypes.mjs'

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
const declared = declaredOperations(path.join(root, 'src', 'api', 'operations.ts'))

const host = await startTestHost({ bin: process.argv[2], prefix: 'zz-ops-', enforce: false })
let problems = []
let checked = 0
try {
  const names = await host.names()
  const registered = Object.fromEntries(Object.entries(names).map(([object, list]) => [object, new Set(list)]))
  const missing = []
  for (const [object, ops] of Object.entries(declared)) {
    for (const name of Object.keys(ops)) {
      checked++
      if (!registered[object]?.has(name)) {
        missing.push(`${object}.${name}: not registered by the back end`)
        delete ops[name]
      }
    }
  }
  problems = [...missing, ...compareOperations(declared, await host.types())]
} finally {
  const code = await host.close()
  if (code !== 0) problems.push(`the test host exited with ${code}`)
}
const failed = new Set(problems.map((p) => p.split(':')[0])).size
if (problems.length) console.log(`the UI's operations disagree with the back end:\n  ${problems.join('\n  ')}`)
console.log(`${checked - failed} passed, ${failed} failed`)
process.exit(problems.length ? 1 : 0)
