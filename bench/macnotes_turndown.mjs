// Times Turndown 7 over one HTML file, set to write what the Notes
// converter writes (ATX headings, "-" bullets, "*" and "**"), for the
// Notes HTML benchmark's peer figure. Prints "seconds=<value>" (the best of
// a few rounds) as its last line.
//   node macnotes_turndown.mjs <file.html> [rounds]
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const require = createRequire(join(root, 'frontend', 'package.json'))
const TurndownService = require('turndown')

const html = readFileSync(process.argv[2], 'utf8')
const rounds = Number(process.argv[3] ?? 2)
const turndown = new TurndownService({ headingStyle: 'atx', bulletListMarker: '-', emDelimiter: '*', strongDelimiter: '**' })
let best = Infinity
for (let r = 0; r < rounds; ++r) {
  const start = process.hrtime.bigint()
  const n = turndown.turndown(html).length
  const s = Number(process.hrtime.bigint() - start) / 1e9
  if (n < 0) throw new Error('unreachable')
  best = Math.min(best, s)
}
console.log(`seconds=${best}`)
