// Helpers of the dashboards and Health drivers: a button by its text, and the dashboards list reached.
const button = async (text, scope = 'button', ms = 15000) => {
  const end = Date.now() + ms
  for (;;) {
    const hit = [...document.querySelectorAll(scope)].find((b) => b.textContent.trim().startsWith(text))
    if (hit) return hit
    if (Date.now() > end) throw new Error('no button reads ' + text)
    await shot.sleep(100)
  }
}
const toList = async () => {
  await shot.click('[data-testid="nav-dashboards"]')
  // The view may land on the daily digest first; the switcher's first button goes back.
  const first = await shot.waitFor('[aria-labelledby="yours"], nav[aria-label="Dashboards"] button')
  if (first.tagName === 'BUTTON') first.click()
  await shot.waitFor('[aria-labelledby="yours"] .tile')
  await shot.sleep(400)
}
