// Browser tests of the overlays that are always present (update banner,
// backup remotes, task and event forms, meeting reminders, proofreading and
// the selection's AI actions) over the sample page and its in-memory back end.
// Run with `npm run test:browser` (builds first).
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { env, newPage, useBrowser, violations } from './harness.mjs'

useBrowser()

const backend = (page, body, arg) => page.evaluate(([b, a]) => new Function('b', 'a', b)(window.sampleBackend, a), [body, arg])
const ops = (page, names) => backend(page, 'return b.calls.filter((c) => a.includes(c.op)).map((c) => [c.op, ...c.args])', names)

async function openSample(query = '', options = {}) {
  const opened = await newPage(options)
  await opened.page.goto(`${env.sampleUrl}/dev/sample.html?${query}`)
  await opened.page.locator('[data-testid="file-tree"]').waitFor()
  return opened
}

async function clean({ page, problems, context }) {
  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
}

describe('update banner', () => {
  test('offers the newer release, installs and restarts; dismissing hides that version', async () => {
    const opened = await openSample('update&empty')
    const { page } = opened
    const banner = page.getByTestId('update-banner')
    await banner.getByText('Zarovarazuvu v0.10.0 is available').waitFor()
    const action = banner.getByTestId('update-action')
    assert.equal(await action.textContent(), 'Update and restart')
    await action.click()
    await banner.getByText('Restarting…').waitFor()
    assert.deepEqual(await ops(page, ['CheckForAppUpdate', 'DownloadAppUpdate', 'InstallAppUpdate']), [['CheckForAppUpdate'], ['InstallAppUpdate']])
    await page.reload()
    await banner.waitFor()
    await banner.getByRole('button', { name: 'Dismiss for this version' }).click()
    await banner.waitFor({ state: 'detached' })
    assert.equal(await page.evaluate(() => localStorage.getItem('zedizedu-dismissed-update-version')), 'v0.10.0')
    await clean(opened)
  })

  test('with automatic updates on it downloads first and then offers the restart', async () => {
    const opened = await openSample('update&empty&keep')
    const { page } = opened
    await page.evaluate(() => localStorage.setItem('zedizedu-auto-update', 'on'))
    await page.reload()
    const action = page.getByTestId('update-action')
    await action.getByText('Restart to update').waitFor()
    assert.deepEqual(await ops(page, ['CheckForAppUpdate', 'DownloadAppUpdate', 'InstallAppUpdate']), [['CheckForAppUpdate'], ['DownloadAppUpdate']])
    await clean(opened)
  })

  test('stays hidden when the check fails', async () => {
    const opened = await openSample('empty&offline')
    const { page } = opened
    await page.waitForTimeout(300)
    assert.deepEqual(await ops(page, ['CheckForAppUpdate']), [['CheckForAppUpdate']])
    assert.equal(await page.getByTestId('update-banner').count(), 0)
    assert.equal(await page.locator('[data-testid="toast"]').count(), 0)
    await clean(opened)
  })
})

describe('backup remotes', () => {
  test('adds and deletes a remote', async () => {
    const opened = await openSample('empty')
    const { page } = opened
    await page.getByLabel('Backup remotes').click()
    const panel = page.getByTestId('sync-panel')
    await panel.getByText('No remotes yet').waitFor()
    await panel.getByTestId('remote-name').fill('vault-backup')
    await panel.getByLabel('Remote type').selectOption('dropbox')
    await panel.getByRole('button', { name: 'Add' }).click()
    await panel.getByTestId('remote-list').getByText('vault-backup').waitFor()
    await panel.getByRole('button', { name: 'Delete vault-backup' }).click()
    await page.getByTestId('dialog').getByText('Delete remote?').waitFor()
    await page.getByTestId('dialog-ok').click()
    await panel.getByText('No remotes yet').waitFor()
    assert.deepEqual(await ops(page, ['RcloneCreateRemote', 'RcloneDeleteRemote']), [
      ['RcloneCreateRemote', 'vault-backup', 'dropbox'],
      ['RcloneDeleteRemote', 'vault-backup'],
    ])
    await clean(opened)
  })

  test('without rclone, says how to get it and never offers to install it', async () => {
    const opened = await openSample('rclone&empty')
    const { page } = opened
    await page.getByLabel('Backup remotes').click()
    const panel = page.getByTestId('sync-panel')
    await panel.getByText('rclone is not installed').waitFor()
    assert.equal(await panel.getByRole('button', { name: 'Install rclone' }).count(), 0)
    await panel.getByRole('button', { name: 'Check again' }).click()
    await panel.getByText('rclone is not installed').waitFor()
    assert.deepEqual(await ops(page, ['RcloneIsInstalled', 'RcloneInstall']), [['RcloneIsInstalled'], ['RcloneIsInstalled']])
    await clean(opened)
  })
})

describe('task and event forms', () => {
  test('the dialog asks for Google, sets reminders in the vault, and adds tasks once connected', async () => {
    const opened = await openSample('empty')
    const { page } = opened
    await page.getByLabel('New task').click()
    const modal = page.getByTestId('task-create-modal')
    await modal.getByText('Connect Google Account', { exact: true }).first().waitFor()
    await modal.getByTestId('form-title').fill('Water the beds')
    await modal.getByTestId('remind-date').fill('2026-12-24')
    await modal.getByRole('button', { name: 'Set reminder' }).click()
    await page.getByText('Reminder set for Dec 24, 2026').waitFor()
    const [[, text, fireAt]] = await ops(page, ['ReminderCreate'])
    assert.equal(text, 'Water the beds')
    assert.match(fireAt, /^2026-12-24T09:00:00[+-]\d\d:\d\d$/)
    assert.equal(await backend(page, 'return b.reminders.length'), 1)

    await backend(page, 'b.connectGoogle()')
    if (await modal.isVisible()) await modal.getByRole('button', { name: 'Cancel' }).click()
    await page.getByLabel('New task').click()
    await modal.getByTestId('form-title').fill('Call the printer')
    await modal.getByRole('button', { name: 'Add task' }).click()
    await modal.waitFor({ state: 'detached' })
    assert.deepEqual(await ops(page, ['GoogleTasksCreateTask']), [['GoogleTasksCreateTask', '@default', { title: 'Call the printer' }]])
    await page.getByText('Task added to Google Tasks').waitFor()
    await clean(opened)
  })

  test('the slash commands open the inline forms: a task line, and a link to the new event', async () => {
    const opened = await openSample('open=Inbox.md')
    const { page } = opened
    await backend(page, 'b.connectGoogle()')
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type('/to-do')
    await page.getByTestId('slash-menu').waitFor()
    await page.keyboard.press('Enter')
    const form = page.getByTestId('inline-form')
    await form.getByTestId('form-title').fill('Buy stamps')
    await form.getByRole('button', { name: 'Add task' }).click()
    await form.waitFor({ state: 'detached' })
    // Enter continues the task list; a second one ends it.
    await page.keyboard.press('Enter')
    await page.keyboard.press('Enter')
    await page.keyboard.type('/calendar')
    await page.getByTestId('slash-menu').waitFor()
    await page.keyboard.press('Enter')
    await form.getByTestId('form-title').fill('Standup')
    await form.getByTestId('event-date').fill('2026-12-22')
    await form.getByTestId('event-time').fill('09:30')
    await form.getByRole('button', { name: 'Add event' }).click()
    await form.waitFor({ state: 'detached' })
    // The task's checkbox is drawn as a box, so its line reads as the title.
    assert.deepEqual((await page.locator('.cm-line').allTextContents()).slice(-2), [' Buy stamps', '[Standup](https://calendar.example/new1)'])
    const [[, calendar, event]] = await ops(page, ['GoogleCalendarCreateEvent'])
    assert.equal(calendar, 'primary')
    assert.match(event.start.dateTime, /^2026-12-22T09:30:00[+-]\d\d:\d\d$/)
    assert.match(event.end.dateTime, /^2026-12-22T10:00:00[+-]\d\d:\d\d$/)
    await clean(opened)
  })
})

describe('meeting reminders', () => {
  // A page at 08:51 with a connected calendar holding `events(at)`, where
  // `at(min)` is `min` minutes after 08:50.
  async function withMeetings(events) {
    const start = new Date('2026-12-21T08:50:00Z').getTime()
    const opened = await newPage()
    const { page } = opened
    await page.clock.install({ time: start })
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty`)
    await page.locator('[data-testid="file-tree"]').waitFor()
    await page.clock.pauseAt(start + 60_000)
    const at = (min) => new Date(start + min * 60_000).toISOString()
    await backend(page, 'b.connectGoogle(a)', events(at))
    return opened
  }

  test('announces a meeting two minutes ahead; join, snooze and dismiss', async () => {
    const opened = await withMeetings((at) => [
      { id: 'm1', summary: 'Design review', start: { dateTime: at(5) }, end: { dateTime: at(35) }, hangoutLink: 'https://meet.example/abc' },
      { id: 'm2', summary: 'No link', start: { dateTime: at(3) }, end: { dateTime: at(20) } },
    ])
    const { page } = opened
    const banner = page.getByTestId('meeting-banner')
    await page.clock.runFor(15_000)
    assert.equal(await banner.count(), 0, 'four minutes ahead is too early')
    await page.clock.runFor(120_000)
    await banner.getByText('Design review').waitFor()
    await banner.getByText('Starts in 2 min').waitFor()
    await banner.getByRole('button', { name: 'Join' }).click()
    assert.deepEqual(await ops(page, ['BrowserOpenURL']), [['BrowserOpenURL', 'https://meet.example/abc']])
    await banner.getByRole('button', { name: 'Snooze' }).click()
    await banner.waitFor({ state: 'detached' })
    await page.clock.runFor(4 * 60_000)
    assert.equal(await banner.count(), 0, 'snoozed for five minutes')
    await page.clock.runFor(75_000)
    await banner.getByText(/^Started \d min ago$/).waitFor()
    await banner.getByRole('button', { name: 'Dismiss' }).click()
    await page.clock.runFor(30_000)
    assert.equal(await banner.count(), 0)
    const listed = await ops(page, ['GoogleCalendarListEvents'])
    assert.ok(listed.length >= 2 && listed.every(([, cal]) => cal === 'primary'))
    await clean(opened)
  })

  test('opens the announced meeting in the meeting view', async () => {
    const opened = await withMeetings((at) => [
      { id: 'm1', summary: 'Design review', start: { dateTime: at(2) }, end: { dateTime: at(30) }, hangoutLink: 'https://meet.example/abc' },
    ])
    const { page } = opened
    const banner = page.getByTestId('meeting-banner')
    await page.clock.runFor(15_000)
    await banner.getByRole('button', { name: 'Open meeting' }).click()
    await banner.waitFor({ state: 'detached' })
    const view = page.locator('[data-view="meeting"]')
    await view.getByText('Design review').first().waitFor()
    await view.getByRole('button', { name: 'Other meetings' }).waitFor()
    await clean(opened)
  })
})

describe('proofreading and the selection menu', () => {
  test('findings of the note are listed most severe first, applied and dismissed', async () => {
    const opened = await openSample('open=Inbox.md')
    const { page } = opened
    await backend(page, 'b.aiAvailable = true; b.findings = a', [
      { quote: 'printer shop', issue: 'Wordy', suggestion: 'print shop', severity: 'low' },
      { quote: 'Send the invoice', issue: 'Plural', suggestion: 'Send the invoices', severity: 'high' },
    ])
    await page.getByLabel('More', { exact: true }).click()
    await page.getByRole('menuitem', { name: 'Proofread' }).click()
    const panel = page.getByTestId('proofread-panel')
    await panel.getByTestId('finding').first().waitFor()
    assert.deepEqual(await panel.locator('.issue').allTextContents(), ['Plural', 'Wordy'])
    await panel.getByTestId('finding').first().getByRole('button', { name: 'Apply' }).click()
    await page.locator('.cm-content').getByText('Send the invoices').waitFor()
    await panel.getByRole('button', { name: 'Dismiss' }).click()
    await panel.getByText('Nothing to fix').waitFor()
    const [[, text]] = await ops(page, ['AIProofreadStructured'])
    assert.equal(text, '# Inbox\n\n- [ ] Call the printer shop\n- [x] Send the invoice\n')
    // The edit is one step of the editor's history.
    await page.getByLabel('Undo (Ctrl+Z)').click()
    await page.locator('.cm-content').getByText('Send the invoice', { exact: true }).waitFor()
    await clean(opened)
  })

  test('an AI action on the selection is suggested in its place, and Accept puts it there; the assistant being away is reported', async () => {
    const opened = await openSample('open=Inbox.md')
    const { page } = opened
    await page.locator('.cm-content').getByText('Call the printer shop').click()
    await page.keyboard.press('End')
    await page.keyboard.press('Shift+Home')
    const menu = page.getByTestId('selection-menu')
    await menu.getByRole('button', { name: 'Ask AI' }).click()
    await menu.getByRole('button', { name: 'Shorten' }).click()
    await page.getByText('AIComplete is unavailable in this session').waitFor()
    await backend(page, 'b.aiAvailable = true')
    await menu.getByRole('button', { name: 'Shorten' }).click()
    const suggestion = page.getByTestId('doc-pass-panel').getByTestId('doc-suggestion')
    await suggestion.locator('ins', { hasText: 'shorten: ' }).waitFor()
    assert.equal(await page.locator('.cm-content').getByText('shorten:').count(), 0)
    await suggestion.getByRole('button', { name: 'Accept' }).click()
    await page.locator('.cm-content').getByText('shorten:').waitFor()
    const calls = await ops(page, ['AIComplete'])
    assert.equal(calls.length, 2)
    assert.equal(calls[1][2], 'shorten')
    assert.match(calls[1][3], /Inbox\.md$/)
    assert.match(calls[1][1], /Call the printer shop$/)
    await clean(opened)
  })
})
