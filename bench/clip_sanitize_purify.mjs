// Times DOMPurify on jsdom, set to the clip sanitizer's allow-list, over a
// JSON array of pages, for the sanitizer benchmark's peer figure. Prints
// "seconds=<value>" (the best of a few rounds) as its last line.
//   node clip_sanitize_purify.mjs <pages.json> [rounds]
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { CONFIG, DOCUMENT } from '../internal/clipper/purify_config.mjs'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const require = createRequire(join(root, 'frontend', 'package.json'))
const { JSDOM } = require('jsdom')
const createDOMPurify = require('dompurify')

const pages = JSON.parse(readFileSync(process.argv[2], 'utf8'))
const rounds = Number(process.argv[3] ?? 3)
const purify = createDOMPurify(new JSDOM('').window)
let best = Infinity
for (let r = 0; r < rounds; ++r) {
  const start = process.hrtime.bigint()
  let n = 0
  for (const p of pages) n += purify.sanitize(DOCUMENT + p, CONFIG).length
  const s = Number(process.hrtime.bigint() - start) / 1e9
  if (n < 0) throw new Error('unreachable')
  best = Math.min(best, s)
}
console.log(`seconds=${best}`)
