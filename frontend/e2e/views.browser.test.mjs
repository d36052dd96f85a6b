// Browser tests of the views beyond the note workspace, over the sample-vault
// page and its in-memory back end, which answers the operations of later
// subsystems the way the back end does for a service that did not start.
// Run with `npm run test:browser` (builds first). With SHOTS=<folder> each
// view is also saved as a screenshot there.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { env, newPage, useBrowser } from './harness.mjs'
import path from 'node:path'

useBrowser()

const views = [
  ['home', 'Home', ['ListTags is unavailable in this session']],
  ['tasks', 'Tasks', []],
  ['calendar', 'Calendar', []],
  ['digest', 'Daily Digest', ['No digest yet']],
  ['dashboards', 'Dashboards', ['DashboardsList is unavailable in this session', 'DashboardTemplates is unavailable in this session', 'DashboardSuggestions is unavailable in this session']],
  ['sync', 'Automations & Sync', ['What is backed up']],
  ['meeting', 'Meeting', []],
  ['zedizedus', 'Zedizedus', []],
  ['templates', 'Templates', []],
  ['tags', 'Tags', ['ListTags is unavailable in this session']],
  ['shared', 'Shared with me', []],
  ['account', 'Account', []],
]
const googleViews = new Set(['home', 'tasks', 'calendar', 'meeting', 'shared'])

async function shoot(page, name) {
  if (!process.env.SHOTS) return
  await page.waitForTimeout(200)
  await page.screenshot({ path: path.join(process.env.SHOTS, `${name}.png`) })
}

describe('views', () => {
  for (const [id, title, texts] of views) {
    test(`${title} mounts and shows its unavailable texts verbatim`, async () => {
      const { page, problems, context } = await newPage()
      await page.goto(`${env.sampleUrl}/dev/sample.html?empty&view=${id}`)
      const view = page.locator(`[data-view="${id}"]`)
      await view.waitFor()
      assert.equal(await view.locator('h1').textContent(), title)
      await page.waitForFunction(() => !document.body.innerText.includes('Loading…'))
      for (const text of texts) assert.equal(await view.getByRole('heading', { name: text, exact: true }).count() > 0, true, text)
      if (id === 'zedizedus') assert.deepEqual(await view.locator('[data-folder]').evaluateAll((els) => els.map((e) => e.dataset.folder)), ['01_Projects', '02_Areas', 'attachments', 'Journal'])
      if (id === 'templates') await view.getByText('No templates of your own yet.').waitFor()
      if (googleViews.has(id)) await view.getByRole('button', { name: 'Connect Google Account' }).first().waitFor()
      await shoot(page, id)
      assert.deepEqual(problems, [])
      await context.close()
    })
  }
})

describe('settings', () => {
  test('every section mounts; Linux shows the Windows and Linux reminders section only', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&view=settings`)
    const nav = page.getByRole('navigation', { name: 'Settings sections' })
    await nav.waitFor()
    const titles = (await nav.getByRole('button').allTextContents()).map((t) => t.trim())
    assert.deepEqual(titles, [
      'Local Vaults', 'Docs provider', 'Google', 'AI', 'Transcription', 'Integrations', 'Permissions & Privacy', 'Appearance',
      'Meetings', 'iCloud', 'Apple Reminders', 'Automatic Backup', 'Encryption', 'About',
    ])
    const unavailable = {}
    for (const title of titles) {
      await nav.getByRole('button', { name: title, exact: true }).click()
      const body = page.locator('[data-section-body]')
      await body.getByRole('heading', { level: 2, name: title, exact: true }).waitFor()
      await page.waitForFunction(() => !document.body.innerText.includes('Loading…'))
      if (unavailable[title]) await body.getByRole('heading', { name: unavailable[title], exact: true }).waitFor()
      if (title === 'Google') await body.getByRole('button', { name: 'Connect Google Account' }).waitFor()
      if (title === 'Transcription') await body.getByText('No build of the local server is published for linux/amd64 yet.', { exact: false }).waitFor()
      if (title === 'iCloud') await body.getByRole('button', { name: 'Connect iCloud Account' }).waitFor()
      if (title === 'Integrations') await body.getByTestId('clipper-address').getByText('Not running', { exact: true }).waitFor()
      await shoot(page, `settings-${title.replace(/[^A-Za-z]+/g, '-').toLowerCase()}`)
    }
    assert.deepEqual(problems, [])
    await context.close()
  })
})

describe('settings → transcription', () => {
  test('where a server build is published: install, download a model, start, and the endpoint follows', async () => {
    const { page, problems, context } = await newPage()
    await page.goto(`${env.sampleUrl}/dev/sample.html?empty&view=settings&localserver`)
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Transcription', exact: true }).click()
    const body = page.locator('[data-section-body="transcription"]')
    const local = body.getByRole('region', { name: 'Model on this computer' })
    await local.getByRole('button', { name: 'Install server' }).click()
    await local.getByText('Installed and verified').waitFor()
    const small = local.locator('[data-model="small"]')
    await small.getByRole('button', { name: 'Use' }).click()
    await small.getByText('Selected · not downloaded').waitFor()
    await small.getByRole('button', { name: 'Download' }).click()
    await small.getByText('Selected', { exact: true }).waitFor()
    await local.getByRole('button', { name: 'Start' }).click()
    await local.getByText('Running at http://127.0.0.1:49152/token/v1').waitFor()
    await body.getByTestId('transcription-endpoint').getByText('the model on this computer').waitFor()
    await body.getByRole('form', { name: 'Your own service' }).getByText('The model on this computer is in use; saving a service here uses it instead.').waitFor()
    assert.deepEqual(await page.evaluate(() => window.sampleBackend.calls.filter((c) => c.op.startsWith('LocalTranscription')).map((c) => c.op).filter((op) => op !== 'LocalTranscriptionStatus' && op !== 'LocalTranscriptionModels')), [
      'LocalTranscriptionInstallBinary', 'LocalTranscriptionSetModel', 'LocalTranscriptionInstallModel', 'LocalTranscriptionStart',
    ])
    await shoot(page, 'settings-transcription-local')
    await local.getByRole('button', { name: 'Stop' }).click()
    await local.getByText('Stopped').waitFor()
    assert.deepEqual(problems, [])
    await context.close()
  })
})
