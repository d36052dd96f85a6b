// Automations & Sync after the recommended bundle, set up from the guided
// setup; __PART__ (replaced by take.sh) says what is in view: the guided
// setup's items and sets, its report, the gallery, the pairs, the backups,
// the Recipes tab or the AI tools tab.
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
await shot.waitFor('[data-set="inbox_receipts"] .badge')
const part = '__PART__'
// Scrolls the view alone, so the title bar stays in place.
const view = await shot.waitFor('[data-view="sync"]')
const show = (el) => { view.scrollTop += el.getBoundingClientRect().top - view.getBoundingClientRect().top - 16 }
if (part === 'setup') show(await shot.waitFor('[aria-label="Guided setup"]'))
if (part === 'report') show(report)
if (part === 'gallery') show(await shot.waitFor('[aria-label="Apps"]'))
if (part === 'pairs') show(await shot.waitFor('#sync-pairing'))
if (part === 'backups') show(await shot.waitFor('[aria-label="Backups"]'))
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
