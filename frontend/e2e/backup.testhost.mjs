// The backup remotes against the real back end and Debian's rclone: the
// operations through the test host, then the title bar's panel in Chromium.
// Runs as a CTest test (tests/e2e/backup.cmake); see harness.mjs for running
// it by hand.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { statSync } from 'node:fs'
import path from 'node:path'
import { useTestHosts } from './harness.mjs'

const hosts = useTestHosts({ vault: { 'Inbox.md': '# Inbox\n' } })
const tourDone = { 'zariva-welcome-tour-completed': '2' }
const confOf = (h) => path.join(h.home, '.config', 'zariva-zedizedu', 'rclone.conf')
const modeOf = (file) => statSync(file).mode & 0o777

test('remotes are listed, made and deleted by rclone in a private file', async () => {
  const h = await hosts.host()
  assert.equal(await h.call('App', 'RcloneIsInstalled'), true)
  assert.deepEqual(await h.call('App', 'RcloneListRemotes'), [])
  assert.equal(await h.call('App', 'RcloneCreateRemote', 't1', 'webdav'), null)
  assert.equal(modeOf(confOf(h)), 0o600)
  assert.deepEqual(await h.call('App', 'RcloneListRemotes'), ['t1'])
  assert.equal(await h.call('App', 'RcloneDeleteRemote', 't1'), null)
  assert.deepEqual(await h.call('App', 'RcloneListRemotes'), [])
  assert.equal(modeOf(confOf(h)), 0o600)
  assert.deepEqual(await h.envelope('App', 'RcloneInstall', []), { ok: false, e: 'unsupported OS linux for automatic install' })
})

test('the backup remotes panel adds, lists and deletes a remote', async () => {
  const h = await hosts.host()
  const { page, problems, context } = await h.open(hosts.browser, { storage: tourDone })
  try {
    await page.getByLabel('Backup remotes').click()
    const panel = page.getByTestId('sync-panel')
    await panel.getByText('No remotes yet').waitFor()

    await panel.getByTestId('remote-name').fill('-bad')
    await panel.getByRole('button', { name: 'Add' }).click()
    await panel.getByRole('alert').getByText(
      'invalid remote name "-bad": use letters, digits, space, and . _ - @ +, starting with a letter, digit or _', { exact: true }).waitFor()

    await panel.getByTestId('remote-name').fill('t1')
    await panel.getByLabel('Remote type').selectOption('webdav')
    await panel.getByRole('button', { name: 'Add' }).click()
    await panel.getByTestId('remote-list').getByText('t1').waitFor()
    assert.deepEqual(await h.call('App', 'RcloneListRemotes'), ['t1'])

    await panel.getByRole('button', { name: 'Delete t1' }).click()
    await page.getByTestId('dialog').getByText('Delete remote?').waitFor()
    await page.getByTestId('dialog-ok').click()
    await panel.getByText('No remotes yet').waitFor()
    assert.deepEqual(await h.call('App', 'RcloneListRemotes'), [])
    assert.deepEqual(problems, [])
  } finally {
    await context.close()
  }
})
