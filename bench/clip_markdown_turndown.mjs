// Times Turndown 7 with turndown-plugin-gfm, set as the clip converter's
// peer check sets it, over a JSON array of sanitized pages, for the clip
// Markdown benchmark's peer figure. Prints "seconds=<value>" (the best of a
// few rounds) as its last line.
//   node clip_markdown_turndown.mjs <pages.json> [rounds]
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const require = createRequire(join(root, 'frontend', 'package.json'))
const TurndownService = require('turndown')
const { gfm } = require('turndown-plugin-gfm')

const pages = JSON.parse(readFileSync(process.argv[2], 'utf8'))
const rounds = Number(process.argv[3] ?? 3)
const turndown = new TurndownService({
  headingStyle: 'atx',
  bulletListMarker: '-',
  codeBlockStyle: 'fenced',
  emDelimiter: '*',
  strongDelimiter: '**',
})
turndown.use(gfm)
let best = Infinity
for (let r = 0; r < rounds; ++r) {
  const start = process.hrtime.bigint()
  let n = 0
  for (const p of pages) n += turndown.turndown(p).length
  const s = Number(process.hrtime.bigint() - start) / 1e9
  if (n < 0) throw new Error('unreachable')
  best = Math.min(best, s)
}
console.log(`seconds=${best}`)
