// The health table of the Habits and health dashboard: its column headers.
await shot.click('[data-testid="nav-dashboards"]')
;(await button('Habits and health', '[data-view="dashboards"] button')).click()
const table = await shot.waitFor('[data-testid="dashboard-grid"] table')
table.scrollIntoView({ block: 'center' })
await shot.sleep(900)
await shot.ready()
