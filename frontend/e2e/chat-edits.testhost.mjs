// The chat panel's proposed-edit card against the real back end: the fake
// model calls propose_note_edit, the user agrees in the native dialog, and
// the card's Apply writes the note, or refuses when the note changed since
// the proposal. Runs as a CTest test (tests/e2e/CMakeLists.txt); see
// harness.mjs for running it by hand.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { useTestHosts, violations } from './harness.mjs'
import { useFakeModel } from '../../tests/e2e/fakemodel.mjs'

const fixture = {
  'Inbox.md': '# Inbox\n\nCall the printer shop\n',
  'Projects/Garden plan.md': '# Garden plan\n\nOld text\n',
}
const hosts = useTestHosts({ vault: fixture, enforce: true })
const model = useFakeModel(process.env.ZEDIZEDU_FAKE_MODEL, { host: '127.0.0.2' })
const completions = '/v1/chat/completions'

async function until(check, what) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return
    await new Promise((r) => setTimeout(r, 100))
  }
  assert.fail(`not within 10 s: ${what}`)
}

test('the proposed-edit card applies a real proposal and refuses a stale one', async () => {
  const h = await hosts.host()
  await model.reset()
  const defaults = JSON.parse(await h.call('App', 'AIGetConfig'))
  await h.call('App', 'AISetConfig', JSON.stringify({ ...defaults, baseUrl: model.base, model: 'edit-model' }))
  const inbox = path.join(h.vaultDir, 'Inbox.md')
  const garden = path.join(h.vaultDir, 'Projects', 'Garden plan.md')
  const propose = (id, note, newContent) => ({ toolCalls: [{ id, name: 'propose_note_edit', arguments: { path: note, newContent } }] })
  await model.script({ [completions]: [
    propose('c1', inbox, '# Inbox\n\n- [ ] Call the printer shop\n'), { content: 'Here is a checklist version.' },
    propose('c2', garden, '# Garden plan\n\nNew text\n'), { content: 'Here is a new garden plan.' },
  ] })
  await h.queueDialogs(['Yes', 'Yes'])

  const opened = await h.open(hosts.browser, { storage: { 'zariva-welcome-tour-completed': '2' } })
  const { page } = opened
  await page.locator('[role="treeitem"]', { hasText: 'Inbox' }).click()
  await page.locator('.cm-content').getByText('Call the printer shop').waitFor()
  await page.getByLabel('Ask AI').click()
  const ask = async (text) => {
    await page.getByTestId('chat-input').fill(text)
    await page.getByTestId('chat-input').press('Enter')
  }

  await ask('Make my inbox a checklist')
  const first = page.getByTestId('chat-edit').first()
  await first.getByText(`Proposed edit to ${inbox}`).waitFor()
  assert.equal(readFileSync(inbox, 'utf8'), fixture['Inbox.md'])
  await first.getByRole('button', { name: 'Apply' }).click()
  await first.getByText('Applied').waitFor()
  assert.equal(readFileSync(inbox, 'utf8'), '# Inbox\n\n- [ ] Call the printer shop\n')
  // The open note shows the applied text.
  await page.locator('.cm-content').getByLabel('To do').waitFor()

  await ask('Rewrite the garden plan')
  const second = page.getByTestId('chat-edit').nth(1)
  await second.getByText(`Proposed edit to ${garden}`).waitFor()
  // Someone edits the note before the user applies the proposal.
  writeFileSync(garden, '# Garden plan\n\nEdited elsewhere\n')
  await second.getByRole('button', { name: 'Apply' }).click()
  await second.getByRole('alert').getByText('this note has changed since the edit was proposed').waitFor()
  await until(() => readFileSync(garden, 'utf8') === '# Garden plan\n\nEdited elsewhere\n', 'the other edit kept')
  if (process.env.ZZ_SHOT) await page.screenshot({ path: process.env.ZZ_SHOT })

  assert.equal((await h.shownDialogs()).filter((d) => d.kind === 'question').length, 2)
  assert.deepEqual(await violations(page), [])
  assert.deepEqual(opened.problems, [])
  await opened.context.close()
})
