// The task-sync connections dialog against the real back end and the
// Todoist fake: connect with a token, preview, confirm, the connection and
// its last sync, "Sync now" with the pass's counts, and Disconnect. CTest
// runs this file (tests/e2e/CMakeLists.txt); by hand see harness.mjs.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { launchChromium, startBrowserHost, violations } from './harness.mjs'
import { startFakeTodoist } from '../../tests/e2e/testhost.mjs'

let browser, todoist
before(async () => {
  browser = await launchChromium()
  todoist = await startFakeTodoist({ token: 'good-token' })
})
after(async () => {
  await browser?.close()
  if (todoist) assert.equal(await todoist.close(), 0)
})

test('connects Todoist, syncs now and disconnects', async () => {
  const inbox = await todoist.addProject('Inbox', true)
  await todoist.addTask(inbox, { content: 'Water the plants' })
  const h = await startBrowserHost({ keyring: true, todoist, vault: { 'Home.md': '# Home\n\n- [ ] Fix the gate [flag]\n' } })
  try {
    const dir = path.join(h.home, '.config', 'zariva-zedizedu')
    mkdirSync(dir, { recursive: true })
    writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ taskSync: { enabled: true, syncNoteChecklists: true } }))
    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
    await page.locator('[data-testid="nav-tasks"]').click()
    await page.locator('[data-view="tasks"]').getByRole('button', { name: 'Connections' }).click()
    const dialog = page.getByRole('dialog', { name: 'Task sync connections' })
    await dialog.getByText('No task apps connected.').waitFor()
    await dialog.getByText('Not synced yet').waitFor()

    await dialog.getByRole('textbox', { name: 'Todoist API token' }).fill('good-token')
    await dialog.getByRole('button', { name: 'Connect Todoist' }).click()
    await dialog.getByText('Todoist, list “Inbox”: 0 linked, 1 to import, 1 to send.').waitFor()
    await dialog.getByRole('button', { name: 'Confirm connection' }).click()
    await dialog.getByRole('list', { name: 'Connected task apps' }).getByText('Todoist').waitFor()
    await dialog.getByText(/^Last sync /).waitFor()
    await dialog.getByText('Last pass: 3 created, 0 updated, 0 linked, 0 deleted').waitFor()
    assert.ok((await todoist.tasks()).some((t) => t.content === 'Fix the gate'))

    await todoist.addTask(inbox, { content: 'Call the bank' })
    await dialog.getByRole('button', { name: 'Sync now' }).click()
    await dialog.getByText('Last pass: 1 created, 0 updated, 0 linked, 0 deleted').waitFor()

    await dialog.getByRole('button', { name: 'Disconnect' }).click()
    await dialog.getByText('No task apps connected.').waitFor()
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})

test('the dialog switches note checklists on, and the filter "all" sends a plain task line', async () => {
  const h = await startBrowserHost({ keyring: true, todoist, vault: { 'Plans.md': '# Plans\n\n- [ ] Paint the shed\n' } })
  try {
    const dir = path.join(h.home, '.config', 'zariva-zedizedu')
    mkdirSync(dir, { recursive: true })
    writeFileSync(path.join(dir, 'integrations.json'), JSON.stringify({ taskSync: { enabled: true } }))
    const { page, context, problems } = await h.open(browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
    await page.locator('[data-testid="nav-tasks"]').click()
    await page.locator('[data-view="tasks"]').getByRole('button', { name: 'Connections' }).click()
    const dialog = page.getByRole('dialog', { name: 'Task sync connections' })
    await dialog.getByText('Checklist lines in notes do not sync.').waitFor()
    await dialog.getByTestId('sync-note-checklists').check()
    await dialog.getByText('Only checklist lines with a due date or a flag sync', { exact: false }).waitFor()
    await dialog.getByRole('combobox', { name: 'Which checklist lines sync' }).selectOption('all')
    await dialog.getByText('Every open "- [ ]" checklist line in your notes syncs.').waitFor()
    const saved = JSON.parse(readFileSync(path.join(dir, 'integrations.json'), 'utf8'))
    assert.equal(saved.taskSync.syncNoteChecklists, true)
    assert.equal(saved.taskSync.noteChecklistFilter, 'all')

    await dialog.getByRole('textbox', { name: 'Todoist API token' }).fill('good-token')
    await dialog.getByRole('button', { name: 'Connect Todoist' }).click()
    await dialog.getByText(/ 1 to send\./).waitFor()
    await dialog.getByRole('button', { name: 'Confirm connection' }).click()
    await dialog.getByRole('list', { name: 'Connected task apps' }).getByText('Todoist').waitFor()
    assert.ok((await todoist.tasks()).some((t) => t.content === 'Paint the shed'))
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(problems, [])
    await context.close()
  } finally {
    assert.equal(await h.close(), 0, 'the test host exits 0 on SIGTERM')
  }
})
