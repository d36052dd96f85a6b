// Automations & Sync after the recommended bundle, set up from the guided
// setup; SHOT_PART says what is in view: the report, or the pairs and
// backups further down.
const button = async (text, scope, ms = 15000) => {
  const end = Date.now() + ms
  for (;;) {
    const hit = [...document.querySelectorAll(scope)].find((b) => b.textContent.trim() === text)
    if (hit) return hit
    if (Date.now() > end) throw new Error('no button reads ' + text)
    await shot.sleep(100)
  }
}
await shot.click('[data-testid="nav-sync"]')
;(await button('Start guided setup', '.starter button')).click()
;(await button('Set up', '[data-set="recommended_bundle"] button')).click()
;(await button('Set up', '[data-set="recommended_bundle"] form button')).click()
const report = await shot.waitFor('[aria-label="Setup report"]', 30000)
await shot.waitFor('[data-set="recommended_bundle"] .badge')
const part = '__PART__'
if (part === 'report') report.scrollIntoView({ block: 'center' })
if (part === 'gallery') (await shot.waitFor('[aria-label="Apps"]')).scrollIntoView({ block: 'start' })
if (part === 'pairs') (await shot.waitFor('#sync-pairing')).scrollIntoView({ block: 'start' })
if (part === 'backups') (await shot.waitFor('[aria-label="Backups"], [aria-label="Vault backup"]')).scrollIntoView({ block: 'start' })
if (part === 'recipes') {
  ;(await button('Recipes', '[role="tab"]')).click()
  await shot.waitFor('[data-recipe], .recipe')
}
if (part === 'aitools') {
  ;(await button('AI tools', '[role="tab"]')).click()
  await shot.sleep(500)
}
await shot.sleep(700)
await shot.ready()
