// A chat whose model server is not answering: the line a user reads, the
// server's own text beside it and the Retry button.
const raw = await shot.app.AIGetConfig()
const config = typeof raw === 'string' ? JSON.parse(raw) : raw
await shot.app.AISetConfig(JSON.stringify({ ...config, provider: 'custom', baseUrl: 'http://127.0.0.1:9', model: 'own-model' }))
;(await button('Garden plan', '[data-testid="file-tree"] [role="treeitem"]')).click()
await shot.waitFor('.cm-content')
await shot.click('[aria-label="Ask AI"]')
await shot.type('[data-testid="chat-input"]', 'What is left to do?')
;(await button('Send', '[data-testid="chat-panel"] button')).click()
await shot.waitFor('[data-testid="chat-error-detail"]', 30000)
await shot.sleep(500)
await shot.ready()
