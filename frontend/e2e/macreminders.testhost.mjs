// Automations & Sync → Apple Reminders lists against the real back end: with
// Reminders in memory (--reminders fake) the panel lists its lists, pairs
// one with a note under a valid id and switches the pair off and on; with
// this platform's own client the panel shows the back end's reason as a
// notice. CTest runs this file (tests/e2e/macreminders.cmake).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { startBrowserHost, useTestHosts, violations } from './harness.mjs'

const hosts = useTestHosts({ enforce: true, args: ['--reminders', 'fake'] })

async function openSync(h) {
  await h.call('App', 'SetVaultPath', h.vaultDir)
  const opened = await h.open(hosts.browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
  await opened.page.locator('[data-testid="nav-sync"]').click()
  return { ...opened, panel: opened.page.getByRole('region', { name: 'Apple Reminders lists' }) }
}

// The note mapping once it satisfies ok (or as it is after 5 s); the
// default Google Tasks mapping stays beside it.
async function mappingWhen(h, ok) {
  const find = async () => (await h.call('App', 'GetMacRemindersListMappings')).find((m) => m.targetKind === 'vault_note')
  for (let i = 0; i < 50; i++) {
    const m = await find()
    if (m && ok(m)) return m
    await new Promise((r) => setTimeout(r, 100))
  }
  return find()
}

test('the fake Reminders: a list paired with a note, then switched off and on', async () => {
  const h = await hosts.host({ 'Lists/.keep': '' })
  const { page, panel, problems, context } = await openSync(h)
  await panel.getByLabel('Reminders list').selectOption('Reminders')
  await panel.getByLabel('Checklist note').fill('Lists/Groceries.md')
  await panel.getByRole('button', { name: 'Pair' }).click()
  await panel.getByText('Lists/Groceries.md').waitFor()
  const saved = await mappingWhen(h, () => true)
  assert.equal(saved.id, 'reminders')
  assert.equal(saved.noteRelPath, 'Lists/Groceries.md')
  assert.equal(saved.enabled, true)
  assert.equal((await h.call('App', 'GetMacRemindersListMappings')).length, 2, 'the default mapping stays')

  const toggle = panel.getByRole('switch', { name: 'Sync Reminders' })
  await toggle.uncheck()
  assert.equal((await mappingWhen(h, (m) => !m.enabled)).enabled, false)
  await toggle.check()
  assert.equal((await mappingWhen(h, (m) => m.enabled)).enabled, true)

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
})

test("this platform's Reminders: the panel says why, as a notice", async () => {
  const h = await startBrowserHost({ enforce: true, vault: {} })
  try {
    const { page, panel, problems, context } = await openSync(h)
    const notice = panel.getByRole('status')
    await notice.waitFor()
    assert.match(await notice.innerText(), /osascript is not available on this platform/)
    assert.equal(await panel.getByRole('alert').count(), 0)
    assert.equal(await panel.getByRole('button', { name: 'Pair' }).count(), 0)
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
