// The UI in Chromium against the test host, two figures of what a user
// waits for:
//   a resolved page of 40 cards (ten charts of 366 points, thirty stats
//   with sparklines) opened again from the list paints from the result the
//   store kept: the page's script time from the click to the painted page
//   (the store, every card's figures and their drawing, garbage collection
//   included), the best of three openings as the machine may be busy
//                                                            (goal ≤ 150 ms)
//   a note another program writes into the vault shows in the file tree:
//   the time from the write to the row, the best of three notes
//                                                            (goal ≤ 2 s)
// Prints one line per figure and exits 1 when a goal is missed.
//   node bench/ui_testhost_bench.mjs BUILD_DIR
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, startBrowserHost } from '../frontend/e2e/harness.mjs'
import { fortyCards } from '../frontend/e2e/dashboard-notes.mjs'

const buildDir = path.resolve(process.argv[2] ?? 'build/release')
const bin = path.join(buildDir, 'bin', 'zedizedu-testhost')
const PAINT_GOAL_MS = 150
const TREE_GOAL_MS = 2000

const browser = await launchChromium()
const host = await startBrowserHost({ bin, prefix: 'zz-ui-bench-', enforce: false, vault: { 'Dashboards/Forty.md': fortyCards() } })
let failed = false
try {
  await host.call('App', 'SetVaultPath', host.vaultDir)
  const { page, context } = await host.open(browser, { storage: { 'zariva-welcome-tour-completed': '2' }, viewport: { width: 1280, height: 900 } })
  const grid = page.getByTestId('dashboard-grid')
  const forty = page.locator('[data-view="dashboards"]').getByRole('button', { name: /^Forty/ })
  await page.locator('[data-testid="nav-dashboards"]').click()
  await forty.click()
  await grid.locator('article').nth(39).waitFor()

  const cdp = await context.newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
  const runs = []
  for (let run = 0; run < 3; run++) {
    await page.getByTestId('dashboards-back').click()
    await grid.waitFor({ state: 'detached' })
    await cdp.send('Profiler.start')
    // One frame check in the page instead of the driver's polling.
    const painted = page.evaluate(
      () =>
        new Promise((resolve) => {
          const drawn = () =>
            document.querySelectorAll('[data-testid="dashboard-grid"] article').length === 40 &&
            document.querySelectorAll('[data-testid="dashboard-grid"] svg path').length >= 10
          const check = () => (drawn() ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(check))
          requestAnimationFrame(check)
        }),
    )
    await forty.click()
    await painted
    const { profile } = await cdp.send('Profiler.stop')
    // Every sample that is neither idle, the browser's own work nor the
    // driver's.
    const names = new Map(profile.nodes.map((n) => [n.id, n.callFrame.functionName]))
    let us = 0
    profile.samples.forEach((id, i) => {
      if (!['(idle)', '(program)', 'InjectedScript'].includes(names.get(id))) us += profile.timeDeltas[i] ?? 0
    })
    runs.push(us / 1000)
    // Let the resolve that showing the page again starts land first.
    await page.waitForTimeout(500)
  }
  const ms = Math.min(...runs)
  console.log(`Dashboard page, 40 cards from the stored result: ${ms.toFixed(1)} ms of script time (runs: ${runs.map((r) => r.toFixed(1)).join(', ')}; goal ≤ ${PAINT_GOAL_MS} ms)`)
  failed = ms > PAINT_GOAL_MS

  // Notes written by another program, through the real file watcher.
  await page.locator('[data-testid="nav-notes"]').click()
  const waits = []
  for (let i = 1; i <= 3; i++) {
    const name = `From elsewhere ${i}`
    const started = performance.now()
    writeFileSync(path.join(host.vaultDir, `${name}.md`), `# ${name}\n`)
    await page.locator('[role="treeitem"]', { hasText: name }).waitFor({ timeout: 20_000 })
    waits.push(performance.now() - started)
  }
  const tree = Math.min(...waits)
  console.log(`A note written outside shows in the file tree: ${tree.toFixed(0)} ms (runs: ${waits.map((w) => w.toFixed(0)).join(', ')}; goal ≤ ${TREE_GOAL_MS} ms)`)
  failed = failed || tree > TREE_GOAL_MS
  await context.close()
} catch (e) {
  console.error(e.message)
  failed = true
} finally {
  const code = await host.close()
  if (code !== 0) {
    console.error(`the test host exited with ${code}`)
    failed = true
  }
  await browser.close()
}
process.exit(failed ? 1 : 0)
