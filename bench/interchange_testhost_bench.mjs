// Cross-suite documents through the test host: InterchangeReadDocumentModel
// of a 500-page document (20,000 paragraphs of 5 runs and 200 tables, made
// by python-docx) as the UI calls it (goal ≤ 300 ms, the median of 5 calls).
// Prints one line and exits 1 when the goal is missed.
//   node bench/interchange_testhost_bench.mjs BUILD_DIR
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { startTestHost } from '../tests/e2e/testhost.mjs'

const buildDir = path.resolve(process.argv[2] ?? 'build/release')
const bin = path.join(buildDir, 'bin', 'zedizedu-testhost')
// Made before the host starts, so that no connection idles meanwhile.
const source = mkdtempSync(path.join(tmpdir(), 'zz-interchange-bench-vault-'))
writeFileSync(path.join(source, 'Start.md'), '# Start\n')
execFileSync('/usr/bin/python3', ['-c', `import sys, docx
d = docx.Document()
for i in range(20000):
  p = d.add_paragraph(style="Heading 1" if i % 50 == 0 else None)
  for r in range(5):
      run = p.add_run("Paragraph %d run %d with some words in it. " % (i, r))
      run.bold = r == 1
      run.italic = r == 2
  if i % 100 == 99:
      t = d.add_table(rows=4, cols=3)
      for row in range(4):
          for c in range(3):
              t.cell(row, c).text = "cell %d,%d" % (row, c)
d.save(sys.argv[1])`, path.join(source, 'Big.docx')])
const host = await startTestHost({ bin, prefix: 'zz-interchange-bench-', enforce: false, echoLog: process.env.ZZ_BENCH_LOG === '1', vault: source })
let failed = false
try {
  const ok = async (m, ...a) => {
    const env = await host.envelope('App', m, a)
    if (!env.ok) throw new Error(`${m}: ${env.e}`)
    return env.r
  }
  await ok('SetVaultPath', host.vaultDir)
  const integrations = JSON.parse(await ok('IntegrationsGet'))
  await ok('IntegrationsSet', JSON.stringify({ ...integrations, crossSuiteDocs: { enabled: true, google: false, apple: false, proton: false } }))
  const id = (await ok('InterchangeRegisterDocument', 'Big.docx')).id
  const times = []
  for (let i = 0; i < 5; i++) {
    const start = performance.now()
    const doc = await ok('InterchangeReadDocumentModel', id)
    times.push(performance.now() - start)
    if (doc.blocks.length < 20000) throw new Error(`only ${doc.blocks.length} blocks`)
  }
  times.sort((a, b) => a - b)
  const median = times[2]
  console.log(`InterchangeReadDocumentModel, 500 pages: ${median.toFixed(0)} ms (goal ≤ 300 ms)`)
  failed = median > 300
} catch (e) {
  console.error(e.message)
  failed = true
} finally {
  const code = await host.close()
  if (code !== 0) {
    console.error(`the test host exited with ${code}`)
    failed = true
  }
  rmSync(source, { recursive: true, force: true })
}
process.exit(failed ? 1 : 0)
