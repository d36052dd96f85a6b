// Settings → AI against the real back end under a private OS credential
// store, with the fake model server as the custom server: saving a server
// with a key, the key shown masked after a reload, the back end's refusal
// of a plain-http remote address, and "Auto-maintain notes" summarising a
// note written from outside; then the providers: the six rows, a gateway
// connection on a second fake listing its models, and a sign-in's refusal;
// your own server entered with or without /v1, tested on Save and spoken to
// on the wire it answers.
// CTest runs this file (tests/e2e/CMakeLists.txt).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { useTestHosts, violations } from './harness.mjs'
import { useFakeModel } from '../../tests/e2e/fakemodel.mjs'

const model = useFakeModel(process.env.ZEDIZEDU_FAKE_MODEL, {
  host: '127.0.0.2',
  script: { '/v1/chat/completions': { always: { content: '{"summary": "Where the boats are moored.", "tags": ["harbour"]}' } } },
})
// 127.0.0.1: a provider's gateway may be plain http to this computer only.
const gateway = useFakeModel(process.env.ZEDIZEDU_FAKE_MODEL, { host: '127.0.0.1' })
// Your own servers: one on this computer speaking chat completions only,
// and one elsewhere speaking the local server's own wire only.
const notHere = { status: 404, body: { error: 'not found' } }
const ownCompletions = useFakeModel(process.env.ZEDIZEDU_FAKE_MODEL, {
  host: '127.0.0.1',
  script: { '/api/chat': { always: notHere }, '/api/tags': { always: notHere } },
})
const ownLocal = useFakeModel(process.env.ZEDIZEDU_FAKE_MODEL, {
  host: '127.0.0.2',
  script: { '/v1/chat/completions': { always: notHere }, '/v1/models': { always: notHere } },
})
// No Google sign-in client, whatever this machine's environment says.
const hosts = useTestHosts({ keyring: true, env: { GOOGLE_OAUTH_CLIENT_ID: '', GOOGLE_OAUTH_CLIENT_SECRET: '' } })
const tourDone = { 'zariva-welcome-tour-completed': '2' }

async function aiSection(page) {
  await page.getByRole('button', { name: 'More actions' }).click()
  await page.getByRole('menuitem', { name: 'Settings' }).click()
  await page.locator('[data-section="ai"]').click()
  const body = page.locator('[data-section-body="ai"]')
  await body.getByRole('form', { name: 'Your own server' }).waitFor()
  return body
}

async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return
    await new Promise((r) => setTimeout(r, 100))
  }
  assert.fail(`not within 20 s: ${what}`)
}

test('a custom server with a key, its refusal, and auto-maintenance through it', async () => {
  const h = await hosts.host({})
  let opened = await h.open(hosts.browser, { storage: tourDone })
  let ai = await aiSection(opened.page)
  const form = ai.getByRole('form', { name: 'Your own server' })
  await form.getByLabel('Server URL').fill(model.base)
  await form.getByLabel('Model', { exact: true }).fill('harbour-model')
  await form.getByLabel('API key (leave empty for Ollama)').fill('sk-browser-key')
  await form.getByRole('button', { name: 'Save' }).click()
  await opened.page.getByTestId('toast').filter({ hasText: 'AI settings saved' }).first().waitFor()
  assert.deepEqual(await violations(opened.page), [])
  assert.deepEqual(opened.problems, [])
  await opened.context.close()

  // After a reload the key reads as stored, never in the clear.
  opened = await h.open(hosts.browser, { storage: tourDone })
  const { page } = opened
  ai = await aiSection(page)
  const again = ai.getByRole('form', { name: 'Your own server' })
  assert.equal(await again.getByLabel('Server URL').inputValue(), model.base)
  assert.equal(await again.getByLabel('API key (leave empty for Ollama)').inputValue(), '********')

  await again.getByLabel('Server URL').fill('http://192.168.1.5:11434')
  await again.getByRole('button', { name: 'Save' }).click()
  await again
    .getByRole('alert')
    .getByText(
      'provider URL "http://192.168.1.5:11434" uses plain http to a remote host, which would send your API key and note content unencrypted -- use https:// (plain http is only allowed for a local provider such as http://localhost:11434)',
      { exact: true },
    )
    .waitFor()

  await ai.getByRole('switch', { name: 'Auto-maintain notes' }).check()
  await page.getByTestId('toast').filter({ hasText: 'AI settings saved' }).first().waitFor()
  const saved = JSON.parse(readFileSync(path.join(h.home, '.config', 'zariva-zedizedu', 'ai_config.json'), 'utf8'))
  assert.equal(saved.baseUrl, model.base)
  assert.equal(saved.autoMaintain, true)
  assert.equal(saved.apiKey, '')

  const note = path.join(h.vaultDir, 'moorings.md')
  writeFileSync(note, 'The blue boat stays at the north wall.\n')
  await until(() => readFileSync(note, 'utf8').includes('summary: Where the boats are moored.'), 'the summary in the note')
  const asked = (await model.requests()).filter((r) => r.path === '/v1/chat/completions')
  assert.equal(asked.length, 1)
  assert.equal(asked[0].headers.authorization, 'Bearer sk-browser-key')
  assert.deepEqual(await violations(page), [])
  assert.deepEqual(opened.problems, [])
  await opened.context.close()
})

test('the providers: six rows, a gateway connection listing its models, and a sign-in refused', async () => {
  const h = await hosts.host({})
  const { page, problems, context } = await h.open(hosts.browser, { storage: tourDone })
  const ai = await aiSection(page)
  const form = ai.getByRole('form', { name: 'AI providers' })
  const choices = form.getByRole('radiogroup', { name: 'Provider' })
  await choices.getByRole('radio').first().waitFor()
  assert.deepEqual(await choices.locator('label').allInnerTexts(), ['Gemini', 'ChatGPT', 'Claude', 'Kimi', 'Ollama', 'Rudezovizavuva'])

  await choices.getByRole('radio', { name: 'Rudezovizavuva' }).check()
  await form.getByLabel('Rudezovizavuva API key').fill('gw-browser-key')
  await form.getByLabel('Gateway URL').fill(gateway.base)
  await form.getByRole('button', { name: 'Use Rudezovizavuva' }).click()
  await page.getByTestId('toast').filter({ hasText: 'AI settings saved' }).first().waitFor()
  await choices.getByText('In use').waitFor()
  const model = form.getByRole('combobox', { name: 'Model' })
  await model.locator('option', { hasText: 'fake-model' }).waitFor({ state: 'attached' })
  assert.deepEqual(await model.locator('option').allInnerTexts(), ['gemini-2.5-flash', 'fake-model'])
  const asked = (await gateway.requests()).filter((r) => r.path === '/v1/models')
  assert.equal(asked.at(-1).headers.authorization, 'Bearer gw-browser-key')

  await choices.getByRole('radio', { name: 'Gemini' }).check()
  await form.getByRole('combobox', { name: 'Connect with' }).selectOption({ label: 'Sign in with Google' })
  await form.getByRole('button', { name: 'Sign in with Google' }).click()
  await form.getByRole('alert').getByText('this build has no Google sign-in client; use a Gemini API key instead', { exact: true }).waitFor()
  assert.deepEqual(await h.openedUrls(), [])
  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
})

test('your own server, with or without /v1, is tested on Save and answers on its own wire', async () => {
  const h = await hosts.host({})
  writeFileSync(path.join(h.vaultDir, 'Harbour.md'), '# Harbour\n\nThe blue boat stays at the north wall.\n')
  let opened = await h.open(hosts.browser, { storage: tourDone })
  let form = (await aiSection(opened.page)).getByRole('form', { name: 'Your own server' })
  await form.getByLabel('Server URL').fill('http://127.0.0.1:9')
  await form.getByRole('button', { name: 'Save' }).click()
  await form.getByRole('alert').getByText(/^no model server answered at http:\/\/127\.0\.0\.1:9/).waitFor()
  await opened.context.close()

  const cases = [
    [ownCompletions, `${ownCompletions.base}/v1`, '/v1/chat/completions'],
    [ownCompletions, `${ownCompletions.base}/`, '/v1/chat/completions'],
    [ownLocal, ownLocal.base, '/api/chat'],
  ]
  for (const [fake, base, wire] of cases) {
    opened = await h.open(hosts.browser, { storage: tourDone })
    form = (await aiSection(opened.page)).getByRole('form', { name: 'Your own server' })
    await form.getByLabel('Server URL').fill(base)
    await form.getByLabel('Model', { exact: true }).fill('own-model')
    await form.getByRole('button', { name: 'Save' }).click()
    await form.getByRole('status').getByText(/^Connected: \d+ models?$/).waitFor()
    await opened.context.close()

    // A chat about the open note goes to the wire the server answered on.
    await fake.script({ [wire]: [{ content: `Answered on ${wire} for ${base}` }] })
    opened = await h.open(hosts.browser, { storage: tourDone })
    const { page } = opened
    await page.locator('[role="treeitem"]', { hasText: 'Harbour' }).click()
    await page.locator('.cm-content').getByText('north wall').waitFor()
    await page.getByLabel('Ask AI').click()
    await page.getByTestId('chat-input').fill('Where is the boat?')
    await page.getByTestId('chat-input').press('Enter')
    await page.getByTestId('chat-messages').getByText(`Answered on ${wire} for ${base}`).waitFor()
    const posted = (await fake.requests()).filter((r) => r.method === 'POST').map((r) => r.path)
    assert.equal(posted.at(-1), wire)
    assert.ok(!posted.includes('/v1/v1/chat/completions'), posted.join(' '))
    assert.deepEqual(await violations(page), [])
    assert.deepEqual(opened.problems, [])
    await opened.context.close()
  }
})

test('texts a user reads: a model answer that is no JSON, and Google without its sign-in client', async () => {
  const h = await hosts.host({})
  writeFileSync(path.join(h.vaultDir, 'Harbour.md'), '# Harbour\n\nThe blue boat stays at the north wall.\n')
  const opened = await h.open(hosts.browser, { storage: tourDone })
  const { page } = opened
  const form = (await aiSection(page)).getByRole('form', { name: 'Your own server' })
  await form.getByLabel('Server URL').fill(model.base)
  await form.getByLabel('Model', { exact: true }).fill('harbour-model')
  await form.getByRole('button', { name: 'Save' }).click()
  await page.getByTestId('toast').filter({ hasText: 'AI settings saved' }).first().waitFor()

  // Settings → Google: the sign-in's own text is kept beside a line a user can act on.
  await page.locator('[data-section="google"]').click()
  await page.getByRole('button', { name: 'Connect Google Account' }).click()
  const toast = page.getByTestId('toast').filter({ hasText: 'Google sign-in is not set up in this copy of the app' })
  await toast.getByText(/^no Google OAuth client configured: set GOOGLE_OAUTH_CLIENT_ID/).waitFor()

  await model.script({ '/v1/chat/completions': [{ status: 200, body: 'garbage, not JSON' }] })
  await page.getByTestId('nav-notes').click()
  await page.locator('[role="treeitem"]', { hasText: 'Harbour' }).click()
  await page.locator('.cm-content').getByText('north wall').waitFor()
  await page.getByLabel('Ask AI').click()
  await page.getByTestId('chat-input').fill('Where is the boat?')
  await page.getByTestId('chat-input').press('Enter')
  const error = page.getByTestId('chat-error')
  await error.getByText('The AI model sent an answer that could not be read.', { exact: false }).waitFor()
  assert.match(await error.getByTestId('chat-error-detail').innerText(), /^failed to parse response: /)
  // The Retry button keeps its whole label beside a long text.
  const retry = error.getByRole('button', { name: 'Retry' })
  assert.ok(await retry.evaluate((b) => b.scrollWidth <= b.clientWidth), 'Retry is not clipped')
  await retry.click()
  await page.getByTestId('chat-messages').getByText('Where the boats are moored.', { exact: false }).waitFor()
  assert.deepEqual(await violations(page), [])
  assert.deepEqual(opened.problems, [])
  await opened.context.close()
})
