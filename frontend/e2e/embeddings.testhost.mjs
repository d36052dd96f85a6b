// Semantic search and related notes in Chromium against the real back end,
// with the fake model server as the custom server: the search panel's
// semantic toggle reindexes and shows the real counts, its semantic mode
// finds a note by meaning and opens it, and the related-notes panel lists
// the note that shares words with the open one and opens it; Ask Vault in
// the chat panel answers with citations of the notes it used, which open;
// once AI settings are saved the index builds on its own, the chat saying
// so until it is built and answering from the vault afterwards.
// CTest runs this file (tests/e2e/CMakeLists.txt).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { useTestHosts, violations } from './harness.mjs'
import { useFakeModel } from '../../tests/e2e/fakemodel.mjs'

// 127.0.0.2: the chat-completions wire, embeddings at /v1/embeddings.
const model = useFakeModel(process.env.ZEDIZEDU_FAKE_MODEL, { host: '127.0.0.2' })
const fixture = {
  'Garden plan.md': '# Garden plan\n\nPlant the runner beans along the north fence.\n',
  'Bean harvest.md': '# Bean harvest\n\nThe runner beans on the fence gave three baskets.\n',
  'Ferry times.md': '# Ferry times\n\nThe ferry leaves the harbour at dawn.\n',
}
const hosts = useTestHosts({ vault: fixture })
const tourDone = { 'zariva-welcome-tour-completed': '2' }

async function configure(h) {
  const call = async (m, ...a) => {
    const env = await h.envelope('App', m, a)
    assert.equal(env.ok, true, `${m}: ${env.e}`)
    return env.r
  }
  const defaults = JSON.parse(await call('AIGetConfig'))
  await call('AISetConfig', JSON.stringify({ ...defaults, baseUrl: model.base, model: 'chat', embeddingModel: 'garden-embed' }))
}

/** Asks the chat where the beans grow; the answer cites the two bean notes. Returns the citations. */
async function askedAboutBeans(page) {
  const input = page.getByTestId('chat-input')
  await input.fill('Where do runner beans grow?')
  await input.press('Enter')
  const answer = page.locator('.msg.assistant').last()
  await answer.locator('.bubble').getByText('fake reply: Where do runner beans grow?').waitFor()
  const cites = answer.locator('.citations button')
  await cites.first().waitFor()
  assert.deepEqual((await cites.allTextContents()).sort(), ['Bean harvest.md', 'Garden plan.md'])
  return cites
}

test('the semantic toggle reindexes, semantic search and related notes find and open notes', async () => {
  const h = await hosts.host()
  await configure(h)
  const opened = await h.open(hosts.browser, { storage: tourDone })
  const { page } = opened
  await page.locator('[data-testid="file-tree"] [role="treeitem"]').first().waitFor()

  await page.getByTestId('file-tree').focus()
  await page.keyboard.press('Control+f')
  const panel = page.getByTestId('search-panel')
  await panel.waitFor()
  await panel.getByRole('button', { name: 'Semantic' }).click()
  await panel.getByTestId('embeddings-status').getByText('3 / 3 indexed').waitFor()
  // The three notes' chunks go to the model in one request.
  const embedded = (await model.requests()).filter((r) => r.path === '/v1/embeddings')
  assert.equal(embedded.length, 1)
  assert.equal(embedded.flatMap((r) => JSON.parse(r.body).input).length, 3)

  await page.getByTestId('search-input').fill('beans fence')
  const result = panel.getByTestId('search-result').filter({ hasText: 'Bean harvest' })
  await result.waitFor()
  assert.match(await result.textContent(), /The runner beans on the fence gave three baskets\./)
  assert.equal(await panel.getByTestId('search-result').filter({ hasText: 'Ferry times' }).count(), 0)
  await result.click()
  await page.locator('.cm-content').getByText('three baskets').waitFor()

  await page.getByTestId('rail-open').click()
  await page.getByRole('button', { name: 'Related notes' }).click()
  const related = page.getByTestId('related-notes')
  const row = related.getByRole('button', { name: /Garden plan/ })
  await row.waitFor()
  assert.equal(await related.getByRole('button', { name: /Bean harvest/ }).count(), 0)
  await row.click()
  await page.locator('.cm-content').getByText('north fence').waitFor()

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(opened.problems, [])
  await opened.context.close()
})

test('Ask Vault in the chat panel answers with citations that open their notes', async () => {
  const h = await hosts.host()
  await configure(h)
  const opened = await h.open(hosts.browser, { storage: tourDone })
  const { page } = opened
  await page.locator('[data-testid="file-tree"] [role="treeitem"]').first().waitFor()
  const reindexed = await h.envelope('App', 'AIReindexEmbeddings', [])
  assert.equal(reindexed.r?.indexed, 3, reindexed.e)
  await model.reset()

  await page.getByLabel('Ask AI').click()
  await page.getByRole('radio', { name: 'Whole vault' }).click()
  const cites = await askedAboutBeans(page)
  const sent = (await model.requests()).filter((r) => r.path === '/v1/chat/completions')
  assert.equal(sent.length, 1)
  assert.match(JSON.parse(sent[0].body).messages[1].content, /### Bean harvest\.md › Bean harvest\n# Bean harvest\n\nThe runner beans on the fence/)

  await cites.filter({ hasText: 'Bean harvest.md' }).click()
  await page.locator('.cm-content').getByText('three baskets').waitFor()

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(opened.problems, [])
  await opened.context.close()
})

test('with a model saved the index builds on its own: the chat says so until it is built, then answers from the vault', async () => {
  const h = await hosts.host()
  await model.reset()
  // The pass's one batch of embeddings is slow, so the building state is seen.
  await model.script({ '/v1/embeddings': [{ delayMs: 6000 }] })
  const opened = await h.open(hosts.browser, { storage: tourDone })
  const { page } = opened
  await page.locator('[data-testid="file-tree"] [role="treeitem"]').first().waitFor()
  await configure(h)

  // No note is open: the chat answers from the whole vault, and says the index is building.
  await page.getByLabel('Ask AI').click()
  await page.getByRole('radio', { name: 'Whole vault', checked: true }).waitFor()
  const status = page.getByTestId('chat-index-status')
  await status.filter({ hasText: 'Indexing your notes: 0 of 3' }).waitFor({ timeout: 60000 })
  const input = page.getByTestId('chat-input')
  await input.fill('Where do runner beans grow?')
  await input.press('Enter')
  const said = page.getByTestId('chat-error')
  await said.getByText('Indexing your notes: 0 of 3 — answers will use them when it is done').waitFor()
  assert.equal(await said.getAttribute('role'), 'status') // a state, not a failure

  // The pass ends by itself; the same question now has an answer with citations.
  await status.waitFor({ state: 'detached', timeout: 30000 })
  await askedAboutBeans(page)
  // No Reindex was pressed: the three notes went to the model in the background pass's one request.
  assert.deepEqual((await h.calls()).filter((c) => c.m === 'AIReindexEmbeddings'), [])
  const lists = (await model.requests()).filter((r) => r.path === '/v1/embeddings' && Array.isArray(JSON.parse(r.body).input))
  assert.equal(lists.length, 1)
  assert.equal(JSON.parse(lists[0].body).input.length, 3)

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(opened.problems, [])
  await opened.context.close()
})
