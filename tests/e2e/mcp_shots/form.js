// The AI tools tab with a stored server open in its form.
const button = async (text, scope, ms = 15000) => {
  const end = Date.now() + ms
  for (;;) {
    const hit = [...document.querySelectorAll(scope)].find((b) => b.textContent.trim().startsWith(text))
    if (hit) return hit
    if (Date.now() > end) throw new Error('no button reads ' + text)
    await shot.sleep(100)
  }
}
await shot.app.IntegrationsSet(JSON.stringify({ mcpClient: { enabled: true } }))
await shot.app.SyncHubMCPSaveServer({
  id: 'home_hub', name: 'Home hub', endpoint: 'http://tools.local:8123/mcp', transport: '', command: '',
  homeHubLan: true, allowInsecureHttp: true, allowUnpromptedReadOnly: false, enabled: true, bearerToken: '',
})
await shot.click('[data-testid="nav-sync"]')
;(await button('Set up', '[data-app="ai-tools"] button')).click()
;(await button('Edit', '[data-server] button')).click()
await shot.waitFor('form[aria-label="Tool server"]')
await shot.sleep(600)
await shot.ready()
