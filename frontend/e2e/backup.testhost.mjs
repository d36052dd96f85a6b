// The backup remotes against the real back end and Debian's rclone: the
// operations through the test host, then the title bar's panel in Chromium.
// Runs as a CTest test (tests/e2e/backup.cmake); see harness.mjs for running
// it by hand.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import os from 'node:os'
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

// An alias remote "t1" on a folder of the test, in the host's rclone.conf.
function aliasRemote(h) {
  const target = mkdtempSync(path.join(os.tmpdir(), 'zz-backup-remote-'))
  mkdirSync(path.dirname(confOf(h)), { recursive: true, mode: 0o700 })
  writeFileSync(confOf(h), `[t1]\ntype = alias\nremote = ${target}\n`, { mode: 0o600 })
  return target
}

const notes = { 'Inbox.md': '# Inbox\n', 'Projects/plan.md': 'plan\n', 'Journal/day.md': 'day\n', 'Misc/other.md': 'x\n' }

test('a pass to an alias remote through the test host is recorded in the status', async () => {
  const h = await hosts.host(notes)
  const target = aliasRemote(h)
  try {
    assert.equal(await h.call('App', 'SetVaultPath', h.vaultDir), null)
    assert.deepEqual(await h.call('App', 'ListBackupSyncFolders'), ['Journal', 'Misc', 'Projects'])
    assert.equal(await h.call('App', 'SetBackupSyncEnabled', true, 't1'), null)
    assert.equal(await h.call('App', 'SetBackupSyncFolders', ['Projects', 'Journal']), null)
    assert.equal(await h.call('App', 'TriggerBackupSyncNow'), null)
    const status = await h.call('App', 'GetBackupSyncStatus')
    assert.equal(status.enabled, true)
    assert.equal(status.remoteName, 't1')
    assert.deepEqual(status.folders, ['Journal', 'Projects'])
    assert.match(status.lastRunAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$/)
    assert.equal(status.lastError, '')
    const backedUp = path.join(target, path.basename(h.vaultDir))
    assert.equal(readFileSync(path.join(backedUp, 'Projects', 'plan.md'), 'utf8'), 'plan\n')
    assert.throws(() => statSync(path.join(backedUp, 'Misc')))
  } finally {
    rmSync(target, { recursive: true, force: true })
  }
})

test('the Automatic Backup settings turn backup on, choose folders and back up', async () => {
  const h = await hosts.host(notes)
  const target = aliasRemote(h)
  const { page, problems, context } = await h.open(hosts.browser, { storage: tourDone })
  try {
    await page.getByRole('button', { name: 'More actions' }).click()
    await page.getByRole('menuitem', { name: 'Settings' }).click()
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Automatic Backup', exact: true }).click()
    const body = page.locator('[data-section-body]')
    await body.getByText('To the remote t1').waitFor()
    await body.getByRole('switch', { name: 'Back up automatically' }).click()
    await page.waitForFunction(() => document.querySelector('[role=switch][aria-label="Back up automatically"]').checked)
    await body.getByRole('checkbox', { name: 'Projects' }).check()
    await body.getByText('Only the chosen folders: Projects').waitFor()
    await body.getByRole('checkbox', { name: 'Journal' }).check()
    await body.getByText('Only the chosen folders: Journal, Projects').waitFor()
    assert.equal(await body.getByTestId('backup-last-run').textContent(), 'None in this session')
    await body.getByRole('button', { name: 'Back up now' }).click()
    await body.getByTestId('backup-last-result').getByText('Succeeded').waitFor()
    assert.notEqual(await body.getByTestId('backup-last-run').textContent(), 'None in this session')

    // A vault emptied of notes over its backup: the refusal, verbatim.
    for (const rel of Object.keys(notes)) rmSync(path.join(h.vaultDir, rel))
    await body.getByRole('button', { name: 'Back up now' }).click()
    await body.getByTestId('backup-last-result').getByText(
      'this vault has no notes, but its backup does: restore your notes from the backup first, or backing up would erase it', { exact: true }).waitFor()
    assert.deepEqual(problems, [])
  } finally {
    await context.close()
    rmSync(target, { recursive: true, force: true })
  }
})
