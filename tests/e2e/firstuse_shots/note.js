// A note open beside the sidebar and the chat open, with a tool call
// waiting for approval (handed to the chat store as the consent gate's
// event would be, so that no native dialog covers the shot).
;(await button('Garden plan', '[data-testid="file-tree"] [role="treeitem"]')).click()
await shot.waitFor('.cm-content')
await shot.click('[aria-label="Ask AI"]')
await shot.waitFor('[data-testid="chat-panel"]')
const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
pinia._s.get('chat').onConfirmRequest({ id: 'shot', tool: 'create_note', title: 'Create the note “Groceries”', expiresAt: String(Date.now() + 90000) })
await shot.waitFor('[data-testid="tool-confirm-card"]')
await shot.sleep(600)
await shot.ready()
