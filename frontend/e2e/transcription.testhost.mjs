// Settings → Transcription against the real back end under a private OS
// credential store: a service of the user's own saved with its key (shown
// masked after a reload), the back end's refusal of a plain-http remote
// address, and the server on this computer with this platform's answers.
// CTest runs this file (tests/e2e/CMakeLists.txt).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { useTestHosts, violations } from './harness.mjs'

const hosts = useTestHosts({ keyring: true })
const tourDone = { 'zariva-welcome-tour-completed': '2' }

async function transcriptionSection(page) {
  await page.getByRole('button', { name: 'More actions' }).click()
  await page.getByRole('menuitem', { name: 'Settings' }).click()
  await page.locator('[data-section="transcription"]').click()
  const body = page.locator('[data-section-body="transcription"]')
  await body.getByRole('form', { name: 'Your own service' }).waitFor()
  return body
}

test('an own service with its key, its refusal, and the local server on this platform', async () => {
  const h = await hosts.host({})
  let opened = await h.open(hosts.browser, { storage: tourDone })
  let section = await transcriptionSection(opened.page)
  assert.equal(await section.getByTestId('transcription-endpoint').textContent(), 'nothing yet')
  const form = section.getByRole('form', { name: 'Your own service' })
  await form.getByLabel('Service URL').fill('https://speech.example.com/v1')
  await form.getByLabel('Transcription model').fill('whisper-large')
  await form.getByLabel('Transcription API key').fill('sk-speech-key')
  await form.getByRole('button', { name: 'Save' }).click()
  await opened.page.getByTestId('toast').filter({ hasText: 'Transcription settings saved' }).first().waitFor()
  assert.deepEqual(await violations(opened.page), [])
  assert.deepEqual(opened.problems, [])
  await opened.context.close()

  const saved = JSON.parse(readFileSync(path.join(h.home, '.config', 'zariva-zedizedu', 'ai_config.json'), 'utf8'))
  assert.equal(saved.transcriptionBaseUrl, 'https://speech.example.com/v1')
  assert.equal(saved.transcriptionModel, 'whisper-large')
  assert.equal(saved.whisperApiKey, '')

  // After a reload the key reads as stored, never in the clear.
  opened = await h.open(hosts.browser, { storage: tourDone })
  const { page } = opened
  section = await transcriptionSection(page)
  const again = section.getByRole('form', { name: 'Your own service' })
  assert.equal(await again.getByLabel('Service URL').inputValue(), 'https://speech.example.com/v1')
  assert.equal(await again.getByLabel('Transcription API key').inputValue(), '********')
  assert.equal(await section.getByTestId('transcription-endpoint').textContent(), 'https://speech.example.com/v1')

  await again.getByLabel('Service URL').fill('http://192.168.1.5:9000/v1')
  await again.getByRole('button', { name: 'Save' }).click()
  await again
    .getByRole('alert')
    .getByText(
      'transcription URL "http://192.168.1.5:9000/v1" uses plain http to a remote host, which would send your API key and recordings unencrypted -- use https:// (plain http is only allowed for a local server such as http://localhost:8080/v1)',
      { exact: true },
    )
    .waitFor()

  // No build of the server is published here: the card says so, and
  // installing gives the back end's answer.
  const local = section.getByRole('region', { name: 'Model on this computer' })
  const status = (await h.call('App', 'LocalTranscriptionStatus'))
  await local.getByText(`No build of the local server is published for ${status.platform} yet.`, { exact: false }).waitFor()
  await local.getByText('No models are published for this build.').waitFor()
  await local.getByRole('button', { name: 'Install server' }).click()
  await local
    .getByRole('alert')
    .getByText(`local transcription isn't available on ${status.platform} yet -- the managed whisper-server build hasn't been published for this platform`, { exact: true })
    .waitFor()
  await local.getByRole('button', { name: 'Start' }).click()
  await local.getByRole('alert').getByText("the local transcription server isn't installed yet", { exact: true }).waitFor()
  assert.deepEqual(await violations(page), [])
  assert.deepEqual(opened.problems, [])
  await opened.context.close()
})
