// The day-planning operations through the test host on a copy of the
// daily-brief template: an intention creates the day's Daily note, a
// capture adds a stamped line, resolving that day shows both, each write
// announces "dashboard-updated" with "", and an intention row ticks through
// the checklist tick.
//   node daily.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { useTestHost } from './testhost.mjs'

const host = useTestHost({ bin: process.argv[2], prefix: 'zz-daily-', vault: { 'a.md': 'Some words.\n' } })

const ok = async (m, ...a) => {
  const env = await host.envelope('App', m, a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}

test('a day planned through the daily brief', async () => {
  await ok('SetVaultPath', host.vaultDir)
  const board = await ok('DashboardCreateFromTemplate', 'daily-brief', '')
  const day = '2026-11-22'
  const note = join(host.vaultDir, 'Daily', `${day}.md`)
  const events = await host.listen()
  try {
    assert.equal(await ok('DashboardSetIntention', day, 1, '  plan the   week '), null)
    assert.deepEqual(await events.next('dashboard-updated'), [''])
    assert.equal(readFileSync(note, 'utf8'),
      '---\ntitle: Sunday, Nov 22, 2026\ntags: [daily]\n---\n## Morning intentions\n\n1. [ ] plan the week\n\n')
    assert.equal(await ok('DashboardAppendScratch', day, 'call Ann'), null)
    assert.deepEqual(await events.next('dashboard-updated'), [''])
  } finally {
    events.close()
  }
  assert.match(readFileSync(note, 'utf8'), /\n## Scratchpad\n\n- \d\d:\d\d call Ann\n$/)

  const resolved = await ok('DashboardResolveDay', board, 'open', day)
  const widget = (id) => resolved.widgets.find((w) => w.id === id)
  const [first] = widget('intentions').rows
  assert.equal(first.text, 'plan the week')
  assert.equal(first.done, false)
  assert.equal(first.path, `Daily/${day}.md`)
  assert.deepEqual(widget('scratchpad').rows.map((r) => r.text), ['call Ann'])
  assert.equal(widget('schedule').error ?? '', '')

  assert.equal(await ok('DashboardSetChecklistItem', first.path, first.hash, first.line, first.raw, true), null)
  const again = await ok('DashboardResolveDay', board, 'open', day)
  assert.equal(again.widgets.find((w) => w.id === 'intentions').rows[0].done, true)

  const refused = await host.envelope('App', 'DashboardResolveDay', [board, 'open', '22.11.2026'])
  assert.equal(refused.ok, false)
  assert.equal(refused.e, 'day must be a date like 2026-11-22')
})
