// Sync recipes through the test host: defaults on save, the creation time
// kept, the runner badge, note parameters stored with "/", and the refusal
// of a blank id.
//   node synchub_recipes.test.mjs <zedizedu-testhost>
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { closeAll } from './processes.mjs'
import { startTestHost } from './testhost.mjs'

const bin = process.argv[2]
let host
before(async () => {
  host = await startTestHost({ bin, prefix: 'zz-recipes-', enforce: false, vault: { 'Projects/Plan.md': '# Plan\n' } })
})
after(async () => {
  await closeAll({ host })
})

const call = (m, ...a) => host.envelope('App', m, a)
const ok = async (m, ...a) => {
  const env = await call(m, ...a)
  assert.equal(env.ok, true, `${m}: ${env.e}`)
  return env.r
}
const recipe = (over = {}) => ({
  id: '', name: 'Meeting notes', enabled: true, runnerScope: 'device_local',
  trigger: { kind: 'calendar.eventEnded' }, action: { kind: 'notes.appendDaily', params: { noteRelPath: 'Projects\\Plan.md' } }, ...over,
})

test('save, save again, list: the creation time stays, the badge says here', async () => {
  assert.equal(await ok('SetVaultPath', host.vaultDir), null)
  const first = await ok('SyncHubSaveRecipe', recipe())
  assert.match(first.recipe.id, /^rec_[0-9a-f]{12}$/)
  assert.equal(first.recipe.createdAt, first.recipe.updatedAt)
  assert.equal(first.recipe.ownerPlatform, 'linux')
  assert.equal(first.recipe.action.params.noteRelPath, 'Projects/Plan.md')
  assert.equal(first.runnerBadge, 'Runs on this device')
  await new Promise((r) => setTimeout(r, 1100))
  await ok('SyncHubSaveRecipe', { ...first.recipe, name: 'Meeting notes, daily', createdAt: '' })
  const list = await ok('SyncHubListRecipes')
  assert.equal(list.length, 1)
  assert.equal(list[0].recipe.createdAt, first.recipe.createdAt)
  assert.notEqual(list[0].recipe.updatedAt, first.recipe.updatedAt)
  assert.equal(list[0].executesHere, true)
  assert.equal(list[0].runnerBadge, 'Runs on this device')
  const file = JSON.parse(readFileSync(path.join(host.vaultDir, '.zedizedu', 'sync-recipes.json'), 'utf8'))
  assert.equal(file.schemaVersion, 1)
  assert.equal(file.recipes[0].name, 'Meeting notes, daily')
})

test('refusals', async () => {
  assert.equal((await call('SyncHubDeleteRecipe', '  ')).e, 'invalid sync recipe')
  assert.equal((await call('SyncHubSaveRecipe', recipe({ trigger: { kind: 'calendar.eventEnded', params: { apiToken: 'x' } } }))).e,
    'invalid sync recipe: trigger param "apiToken" cannot store credentials in recipe manifest')
  assert.equal(await ok('SyncHubDeleteRecipe', 'rec_nothing'), null)
  assert.equal((await ok('SyncHubListRecipes')).length, 1)
})
