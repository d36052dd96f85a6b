// The health table of the Habits and health dashboard: its column headers.
await shot.click('[data-testid="nav-dashboards"]')
;(await button('Habits and health', '[data-view="dashboards"] button')).click()
await shot.waitFor('[data-testid="dashboard-grid"] table')
// The grid settles once every card has its rows; then the table is brought into view.
await shot.sleep(1200)
// The page scrolls so that the table's header sits near the top.
const table = await shot.waitFor('[data-testid="dashboard-grid"] table')
let scroller = table.parentElement
while (scroller && !(scroller.scrollHeight > scroller.clientHeight && /auto|scroll/.test(getComputedStyle(scroller).overflowY))) scroller = scroller.parentElement
if (scroller) scroller.scrollTop += table.getBoundingClientRect().top - scroller.getBoundingClientRect().top - 60
await shot.sleep(600)
await shot.ready()
