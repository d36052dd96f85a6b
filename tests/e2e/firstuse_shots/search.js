// The search panel opened while the welcome tour shows.
await shot.click('[data-testid="nav-settings"]')
;(await button('Replay Welcome Guide')).click()
await shot.waitFor('[data-testid="welcome-tour"]')
;(await button('Search', 'nav .search')).click()
await shot.waitFor('[data-testid="search-panel"]')
await shot.type('[data-testid="search-input"]', 'plan')
await shot.sleep(900)
await shot.ready()
