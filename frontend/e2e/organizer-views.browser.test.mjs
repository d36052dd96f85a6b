// Browser tests of the Automations & Sync, Zedizedus, Templates, Tags and
// Account views and of the Settings sections, over the sample-vault page and
// its in-memory back end. Run with `npm run test:browser` (builds first).
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { env, newPage, useBrowser } from './harness.mjs'

useBrowser()

const vault = '/home/ada/Notes'

/** The sample page at a view; `setup` runs in the page before the view mounts (it may replace bound operations). */
async function open(view, { query = '', setup } = {}) {
  const { page, problems, context } = await newPage()
  if (setup) await page.addInitScript(setup)
  await page.goto(`${env.sampleUrl}/dev/sample.html?empty&view=${view}${query}`)
  await page.locator(`[data-view="${view}"]`).waitFor()
  await page.waitForFunction(() => !document.body.innerText.includes('Loading…'))
  return { page, problems, context, view: page.locator(`[data-view="${view}"]`) }
}

const calls = (page, op) => page.evaluate((op) => window.sampleBackend.calls.filter((c) => c.op === op).map((c) => c.args), op)
const content = (page, path) => page.evaluate((path) => window.sampleBackend.nodes.get(path)?.content, path)
const toast = (page, text) => page.getByTestId('toast').filter({ hasText: text }).waitFor()

async function answer(page, text) {
  if (text !== undefined) await page.getByTestId('dialog-input').fill(text)
  await page.getByTestId('dialog-ok').click()
}

/** Replaces one bound App operation once the fake back end is in place. */
function replace(name, body) {
  return `(() => { const t = setInterval(() => { const app = window.go?.internal?.App; if (!app) return; clearInterval(t); app[${JSON.stringify(name)}] = ${body} }, 1) })()`
}

describe('zedizedus view', () => {
  test('cards count notes, sort, archive and make folders and notes', async () => {
    const { page, problems, context, view } = await open('zedizedus')
    const folders = () => view.locator('[data-folder]').evaluateAll((els) => els.map((e) => e.dataset.folder))
    const projects = view.locator('[data-folder="01_Projects"]')
    assert.equal(await projects.locator('.count').textContent(), '2 notes')
    assert.equal(await view.locator('[data-folder="attachments"] .count').textContent(), '0 notes')

    await view.getByRole('combobox', { name: 'Sort by' }).selectOption('items')
    assert.deepEqual(await folders(), ['02_Areas', '01_Projects', 'Journal', 'attachments'])
    assert.equal(await page.evaluate(() => localStorage.getItem('zariva-zedizedus-sort')), 'items')

    await view.getByRole('button', { name: 'Move Journal to the archive' }).click()
    const archive = view.getByRole('button', { name: /^Archive/ })
    assert.equal((await archive.textContent()).trim(), 'Archive (1)')
    assert.equal(await view.locator('[data-folder="Journal"]').count(), 0)
    await archive.click()
    await view.getByRole('button', { name: 'Move Journal out of the archive' }).waitFor()

    await view.getByRole('button', { name: 'New zedizedu' }).first().click()
    assert.match(await page.getByTestId('dialog').locator('p').textContent(), /Creates a folder in your vault on this computer/)
    await answer(page, 'journal')
    await toast(page, 'A zedizedu named "journal" already exists.')
    await view.getByRole('button', { name: 'New zedizedu' }).first().click()
    await answer(page, 'Garden')
    await view.locator('[data-folder="Garden"]').waitFor()
    assert.deepEqual(await calls(page, 'CreateDir'), [[`${vault}/Garden`]])

    await view.getByRole('button', { name: 'New note in Garden' }).click()
    await page.locator('[data-view="zedizedus"]').waitFor({ state: 'detached' })
    assert.equal(await content(page, `${vault}/Garden/Untitled.md`), '')
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('templates view', () => {
  test('search, customize into My templates and a new note from a template', async () => {
    const { page, problems, context, view } = await open('templates')
    await view.getByText('No templates of your own yet.').waitFor()
    await view.getByRole('searchbox', { name: 'Search templates' }).fill('milestones')
    assert.deepEqual(await view.locator('[data-template] h3').allTextContents(), ['Project plan'])
    await view.getByRole('searchbox', { name: 'Search templates' }).fill('no such words')
    await view.getByRole('heading', { name: 'No templates match “no such words”' }).waitFor()
    await view.getByRole('searchbox', { name: 'Search templates' }).fill('')

    await view.locator('[data-template="gallery:meeting"]').getByRole('button', { name: 'Customize Template' }).click()
    await toast(page, 'Copied "Meeting notes" to My templates')
    assert.match(await content(page, `${vault}/Templates/Meeting notes.md`), /^# Meeting notes\n/)

    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Templates' }).click()
    const mine = page.locator('[data-template="mine:/home/ada/Notes/Templates/Meeting notes.md"]')
    await mine.waitFor()
    // search looks into the text of the user's own templates too
    await page.getByRole('searchbox', { name: 'Search templates' }).fill('action items')
    await mine.waitFor()
    await page.getByRole('searchbox', { name: 'Search templates' }).fill('')
    await mine.getByRole('button', { name: 'Rename Meeting notes' }).click()
    await answer(page, 'Team meeting')
    const renamed = page.locator('[data-template="mine:/home/ada/Notes/Templates/Team meeting.md"]')
    await renamed.waitFor()
    assert.deepEqual(await calls(page, 'Rename'), [[`${vault}/Templates/Meeting notes.md`, `${vault}/Templates/Team meeting.md`]])
    await renamed.getByRole('button', { name: 'Delete Team meeting' }).click()
    assert.equal(await page.getByTestId('dialog').locator('h2').textContent(), 'Delete Template')
    await answer(page)
    await page.getByText('No templates of your own yet.').waitFor()
    assert.equal(await content(page, `${vault}/Templates/Team meeting.md`), undefined)

    await page.locator('[data-template="gallery:daily"]').getByRole('button', { name: 'Use template' }).click()
    assert.equal(await page.getByTestId('dialog-input').inputValue(), 'Daily journal')
    await answer(page, 'Monday')
    await page.locator('[data-view="templates"]').waitFor({ state: 'detached' })
    assert.match(await content(page, `${vault}/Monday.md`), /^# Daily journal\n/)
    const recent = await page.evaluate(() => JSON.parse(localStorage.getItem('zedizedu-templates-recent')))
    assert.deepEqual(recent.map((r) => [r.key, r.title]), [['gallery:daily', 'Daily journal']])
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('tags view', () => {
  test('without a search index it shows the back end text', async () => {
    const { problems, context, view } = await open('tags')
    await view.getByRole('heading', { name: 'ListTags is unavailable in this session', exact: true }).waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('counts, opens a tag in search, renames and merges with their checks', async () => {
    const { page, problems, context, view } = await open('tags', { query: '&tags' })
    const rows = () => view.locator('[data-tag]').evaluateAll((els) => els.map((e) => `${e.dataset.tag} ${e.querySelector('.count').textContent}`))
    assert.deepEqual(await rows(), ['home 2 notes', 'journal 2 notes', 'weekend 2 notes', 'finance 1 note', 'health 1 note', 'Home 1 note'])

    await view.getByRole('button', { name: 'Rename #weekend', exact: true }).click()
    await answer(page, '#rest')
    assert.equal(
      await page.getByTestId('dialog').locator('p').textContent(),
      'Rename "#weekend" to "#rest" in 2 notes? Every note that carries the tag is rewritten.',
    )
    await answer(page)
    await toast(page, 'Renamed "#weekend" to "#rest" in 2 notes')
    assert.deepEqual(await calls(page, 'RenameTag'), [['weekend', 'rest']])
    await view.locator('[data-tag="rest"]').waitFor()

    await view.getByRole('button', { name: 'Merge #Home into another tag', exact: true }).click()
    await answer(page, 'house')
    await toast(page, 'No existing tag named "#house" -- the merge target must already exist.')
    assert.deepEqual(await calls(page, 'MergeTags'), [])
    await view.getByRole('button', { name: 'Merge #Home into another tag', exact: true }).click()
    await answer(page, 'home')
    assert.equal(await page.getByTestId('dialog').locator('p').textContent(), 'Merge "#Home" into "#home"? The tag is replaced in 1 note.')
    await answer(page)
    await toast(page, 'Merged "#Home" into "#home": 3 notes carry it now')
    assert.deepEqual(await calls(page, 'MergeTags'), [['Home', 'home', 'home']])
    await page.waitForFunction(() => !document.querySelector('[data-tag="Home"]'))
    assert.equal(await view.locator('[data-tag="home"] .count').textContent(), '3 notes')

    await view.getByRole('button', { name: '#journal', exact: true }).click()
    await page.waitForFunction(() => window.sampleBackend.calls.some((c) => c.op === 'SearchByTag'))
    assert.equal((await calls(page, 'SearchByTag'))[0][0], 'journal')
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('automations and sync view', () => {
  test('tabs show their back end texts; a pairing shows its progress', async () => {
    const pairs = replace('SyncHubListDrivePairs', `async () => [{ id: 'p1', provider: 'Drive', direction: 'two_way', vaultSubfolder: 'Shared', folderLabel: 'Team folder' }]`)
    const { page, problems, context, view } = await open('sync', { setup: pairs })
    // The pair's row (the PDF export lists the pair as a destination too).
    await view.getByRole('region', { name: 'Cloud-folder pairing' }).getByText('Team folder').waitFor()
    await page.evaluate(() => window.sampleBackend.emit('synchub:drive-progress', { pairId: 'p1', stage: 'scan', total: 4, done: 1 }))
    await view.getByText('Scanning: 1 of 4').waitFor()
    assert.equal(await view.getByRole('progressbar', { name: 'Progress of Team folder' }).getAttribute('value'), '25')
    await view.getByText('GetMacRemindersListMappings is unavailable in this session', { exact: true }).waitFor()
    assert.equal(await view.locator('[data-app="cloud-folders"] .badge').textContent(), 'Off')

    await view.getByRole('button', { name: 'Dismiss' }).click()
    assert.equal(await page.evaluate(() => localStorage.getItem('zariva-synchub-starter-dismissed')), '1')
    // The AI tool servers' card opens their tab.
    await view.locator('[data-app="ai-tools"]').getByRole('button', { name: 'Set up' }).click()
    await view.getByText('No AI tool servers', { exact: true }).waitFor()
    assert.equal(await view.getByRole('tab', { selected: true }).textContent(), 'AI tools')
    await view.getByRole('tab', { name: 'Recipes' }).click()
    await view.getByText('No recipes yet', { exact: true }).waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('account view', () => {
  test("the profile's refusal as the back end says it; a loaded profile saves", async () => {
    const first = await open('account', { setup: replace('ProfileLoad', `async () => { throw new Error('profile.json is not valid JSON') }`) })
    await first.view.getByRole('heading', { name: 'profile.json is not valid JSON', exact: true }).waitFor()
    await first.view.getByText('Not signed in.', { exact: false }).waitFor()
    assert.deepEqual(first.problems, [])
    await first.context.close()

    const setup = `${replace('ProfileLoad', `async () => JSON.stringify({ fullName: 'Ada Lovelace', email: 'ada@example.org', jobTitle: '', company: 'Engines', avatar: '' })`)};
      window.__saved = []; ${replace('ProfileSave', `async (p) => { window.__saved.push(p); return null }`)}`
    const { page, problems, context, view } = await open('account', { setup })
    await view.locator('.initials', { hasText: 'AL' }).waitFor()
    await view.getByRole('textbox', { name: 'Job title' }).fill('  Analyst ')
    await view.getByRole('button', { name: 'Save profile' }).click()
    await toast(page, 'Profile saved')
    assert.deepEqual(await page.evaluate(() => window.__saved.map((s) => JSON.parse(s))), [
      { fullName: 'Ada Lovelace', email: 'ada@example.org', jobTitle: 'Analyst', company: 'Engines', avatar: '' },
    ])
    await view.getByRole('button', { name: 'Legal' }).click()
    await view.getByRole('heading', { name: 'Privacy' }).waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('settings sections', () => {
  async function section(page, title) {
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: title, exact: true }).click()
    const body = page.locator('[data-section-body]')
    await body.getByRole('heading', { level: 2, name: title, exact: true }).waitFor()
    await page.waitForFunction(() => !document.body.innerText.includes('Loading…'))
    return body
  }

  test('local vaults: open or create a vault, and switch back from the recent list', async () => {
    const setup = `${replace('SelectDirectory', `async () => { window.sampleBackend.addDir('/home/ada/Work notes'); return '/home/ada/Work notes' }`)}`
    const { page, problems, context } = await open('settings', { setup })
    const body = await section(page, 'Local Vaults')
    await body.getByRole('button', { name: 'Open or Create Vault…' }).click()
    await toast(page, 'Switched to Work notes')
    await body.getByText('/home/ada/Work notes', { exact: true }).first().waitFor()
    await body.getByRole('listitem').filter({ hasText: 'Notes' }).filter({ hasNotText: 'Work' }).getByRole('button', { name: 'Switch' }).click()
    await toast(page, 'Switched to Notes')
    assert.deepEqual((await calls(page, 'SetVaultPath')).slice(-2), [['/home/ada/Work notes'], [vault]])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('encryption: passphrase rules, change, key backup and restore', async () => {
    const { page, problems, context } = await open('settings', { query: '&unlocked' })
    const body = await section(page, 'Encryption')
    await body.getByText('Unlocked: encrypted notes open normally.').waitFor()
    const form = body.getByRole('form', { name: 'Change Passphrase' })
    await form.getByLabel('Current passphrase').fill('secret')
    await form.getByLabel('New passphrase', { exact: true }).fill('😀'.repeat(9))
    await form.getByLabel('New passphrase again').fill('😀'.repeat(9))
    await form.getByRole('button', { name: 'Change Passphrase' }).click()
    assert.equal(await form.getByRole('alert').textContent(), 'passphrase must be at least 10 characters')
    await form.getByLabel('New passphrase', { exact: true }).fill('correct horse battery')
    await form.getByLabel('New passphrase again').fill('correct horse battery')
    await form.getByRole('button', { name: 'Change Passphrase' }).click()
    await toast(page, 'Passphrase changed.')
    assert.deepEqual(await calls(page, 'ChangePassphrase'), [['secret', 'correct horse battery']])

    await page.evaluate(() => (window.sampleBackend.backupPath = '/media/usb/key.zarivakey'))
    await body.getByRole('button', { name: 'Back Up Encryption Key' }).click()
    await answer(page, 'secret')
    await toast(page, 'Encryption key backed up to /media/usb/key.zarivakey')
    await body.getByText('A backup of the key was made.').waitFor()
    assert.deepEqual(await calls(page, 'SaveKeyBackupDialog'), [['zariva-zedizedu-key-backup.zarivakey']])
    assert.deepEqual(await calls(page, 'ExportKeyBackup'), [['/media/usb/key.zarivakey', 'secret']])

    await body.getByRole('button', { name: 'Restore key from backup' }).click()
    assert.equal(await page.getByTestId('dialog').locator('h2').textContent(), 'Replace Encryption Key?')
    assert.match(await page.getByTestId('dialog').textContent(), /still wrapped by the current passphrase/)
    await answer(page)
    await answer(page, 'wrong')
    await toast(page, "incorrect or missing passphrase for the vault's private key")
    assert.deepEqual(await calls(page, 'ImportKeyBackup'), [['/media/usb/key.zarivakey', 'wrong']])

    // a cancelled save dialog writes nothing
    await page.evaluate(() => (window.sampleBackend.backupPath = ''))
    await body.getByRole('button', { name: 'Back Up Encryption Key' }).click()
    await page.waitForFunction(() => window.sampleBackend.calls.filter((c) => c.op === 'SaveKeyBackupDialog').length === 2)
    await page.getByTestId('dialog').waitFor({ state: 'detached' })
    await page.waitForTimeout(200)
    assert.equal(await page.getByTestId('dialog').count(), 0)
    assert.equal((await calls(page, 'ExportKeyBackup')).length, 1)
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('automatic backup: on with a remote, chosen folders, back up now', async () => {
    const setup = `window.__backup = { enabled: false, remoteName: '', folders: [], lastRunAt: '', lastError: '' };
      window.__calls = [];
      ${replace('GetBackupSyncStatus', 'async () => structuredClone(window.__backup)')};
      ${replace('RcloneListRemotes', `async () => ['gdrive', 'b2']`)};
      ${replace('ListBackupSyncFolders', `async () => ['01_Projects', 'Journal']`)};
      ${replace('SetBackupSyncEnabled', `async (on, remote) => { window.__calls.push(['enabled', on, remote]); Object.assign(window.__backup, { enabled: on, remoteName: remote }); return null }`)};
      ${replace('SetBackupSyncFolders', `async (folders) => { window.__calls.push(['folders', folders]); window.__backup.folders = folders; return null }`)};
      ${replace('TriggerBackupSyncNow', `async () => { window.__calls.push(['now']); window.__backup.lastRunAt = '2026-12-26T10:00:00+01:00'; return null }`)}`
    const { page, problems, context } = await open('settings', { setup })
    const body = await section(page, 'Automatic Backup')
    await body.getByText('The whole vault.').waitFor()
    await body.getByRole('switch', { name: 'Back up automatically' }).click()
    await body.getByText('To the remote gdrive').waitFor()
    await page.waitForFunction(() => document.querySelector('[role=switch][aria-label="Back up automatically"]').checked)
    await body.getByRole('checkbox', { name: 'Journal' }).check()
    await body.getByText('Only the chosen folders: Journal').waitFor()
    await body.getByRole('button', { name: 'Back up now' }).click()
    await body.getByText('Succeeded').waitFor()
    assert.deepEqual(await page.evaluate(() => window.__calls), [['enabled', true, 'gdrive'], ['folders', ['Journal']], ['now']])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('docs provider: a cloud provider is chosen only once its account connects', async () => {
    const { page, problems, context } = await open('settings')
    const body = await section(page, 'Docs provider')
    // The meeting reminders ask for the Google account at start as well.
    const earlier = (await calls(page, 'GoogleAuthStatus')).length
    await body.getByRole('radio', { name: /Google Docs/ }).click()
    await toast(page, 'GoogleConnect is unavailable in this session')
    assert.equal(await body.getByRole('radio', { name: /This computer/ }).isChecked(), true)
    assert.equal(await body.getByRole('radio', { name: /Google Docs/ }).isChecked(), false)
    assert.equal(await page.evaluate(() => localStorage.getItem('zedizedu-docs-provider')), null)
    assert.deepEqual((await calls(page, 'GoogleAuthStatus')).slice(earlier), [[]])
    assert.deepEqual(problems, [])
    await context.close()
  })

  test('permissions, integrations, appearance and about save through their operations', async () => {
    const { page, problems, context } = await open('settings')
    let body = await section(page, 'Permissions & Privacy')
    await body.getByRole('switch', { name: 'Google Workspace' }).click()
    await body.getByRole('combobox', { name: 'Before the assistant changes or deletes something' }).selectOption('disabled')
    await body.getByLabel('Excluded tags (comma-separated)').fill(' private , health,')
    await body.getByRole('button', { name: 'Save exclusions' }).click()
    await page.waitForFunction(() => window.sampleBackend.calls.filter((c) => c.op === 'PermissionsSet').length === 3)
    const saved = (await calls(page, 'PermissionsSet')).map(([c]) => c)
    assert.equal(saved[0].googleWriteAllowed, false)
    assert.equal(saved[1].destructiveToolPolicy, 'disabled')
    assert.deepEqual(saved[2].aiExcludedTags, ['private', 'health'])
    assert.equal(await body.getByRole('switch', { name: 'Google Workspace' }).isChecked(), false)
    await body.getByRole('button', { name: 'Export summary as JSON' }).click()
    assert.match(await body.getByLabel('Permissions summary').textContent(), /"schemaVersion": 1/)

    body = await section(page, 'Integrations')
    await body.getByRole('switch', { name: 'Web clipper' }).click()
    await page.waitForFunction(() => window.sampleBackend.calls.some((c) => c.op === 'IntegrationsSet'))
    assert.equal(JSON.parse((await calls(page, 'IntegrationsSet'))[0][0]).webClipper.enabled, true)
    await body.getByTestId('clipper-address').getByText('127.0.0.1:47800', { exact: true }).waitFor()
    const ext = body.getByRole('form', { name: 'Unpacked extension' })
    await ext.getByLabel('Unpacked clipper extension id (optional)').fill('NOT-AN-ID')
    await ext.getByRole('button', { name: 'Save' }).click()
    assert.equal(await body.getByRole('alert').textContent(), 'An extension id is 32 lowercase letters.')
    await ext.getByLabel('Unpacked clipper extension id (optional)').fill('abcdefghijklmnopabcdefghijklmnop')
    await ext.getByRole('button', { name: 'Save' }).click()
    await toast(page, 'Extension id saved')
    const sets = await calls(page, 'IntegrationsSet')
    assert.equal(sets.length, 2)
    assert.deepEqual(JSON.parse(sets[1][0]).webClipper, { enabled: true, autoSummary: false, devExtensionId: 'abcdefghijklmnopabcdefghijklmnop', publishedExtensionIds: null })

    body = await section(page, 'Appearance')
    await body.getByRole('combobox', { name: 'Theme' }).selectOption('dark')
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark')
    await body.getByRole('switch', { name: 'Reduce transparency' }).click()
    assert.equal(await page.evaluate(() => localStorage.getItem('zedizedu-reduce-transparency')), 'on')

    body = await section(page, 'About')
    await body.getByText('Version v0.1.0').waitFor()
    await body.getByRole('button', { name: 'Check for updates' }).click()
    await body.getByText('You have the latest version.').waitFor()
    await body.getByRole('switch', { name: 'Share anonymous usage analytics' }).click()
    await page.waitForFunction(() => window.sampleBackend.calls.some((c) => c.op === 'AnalyticsSetEnabled'))
    assert.deepEqual(await calls(page, 'AnalyticsSetEnabled'), [[true]])
    await body.getByRole('switch', { name: 'Download updates in the background' }).click()
    assert.equal(await page.evaluate(() => localStorage.getItem('zedizedu-auto-update')), 'on')
    assert.deepEqual(problems, [])
    await context.close()
  })
})
