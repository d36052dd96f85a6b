import { afterEach, describe, expect, it } from 'vitest'
import AppSidebar from './AppSidebar.vue'
import { openVault } from '../../testing/harness'
import { mountCard, settle } from '../../dashboards/cards/mount.testing'
import { useNavigationStore } from '../../stores/navigation'
import { useDashboardsStore } from '../../stores/dashboards'

let cleanup: (() => void)[] = []
afterEach(() => {
  for (const c of cleanup) c()
  cleanup = []
})

const digestPath = '/vault/Dashboards/Daily Digest.md'

async function sidebar(ensureDelay = 0) {
  const { fake } = await openVault({}, (f) => {
    f.dashboards = { list: [{ path: '/vault/Dashboards/Week.md', title: 'Week', modified: '' }], templates: [], suggestions: [] }
    if (ensureDelay) f.latencies.set('DashboardEnsureDailyDigest', ensureDelay)
  })
  const { el, problems, unmount } = mountCard(AppSidebar, {})
  cleanup.push(() => {
    unmount()
    expect(problems).toEqual([])
  })
  const entry = (id: string) => el.querySelector<HTMLButtonElement>(`[data-testid="nav-${id}"]`)!
  const current = () => [...el.querySelectorAll('[aria-current="page"]')].map((b) => b.getAttribute('data-testid'))
  return { fake, entry, current, navigation: useNavigationStore(), store: useDashboardsStore() }
}

describe('the sidebar', () => {
  it('opens the daily digest as a dashboard with the shortcut; Dashboards shows it among the others', async () => {
    const s = await sidebar()
    s.entry('digest').click()
    await settle()
    expect(s.fake.calls.map((c) => c.op)).toContain('DashboardEnsureDailyDigest')
    expect([s.navigation.currentView, s.store.activePath, s.store.digestShortcut]).toEqual(['dashboards', digestPath, true])
    expect(s.current()).toEqual(['nav-digest'])

    s.entry('dashboards').click()
    await settle()
    expect([s.navigation.currentView, s.store.activePath, s.store.digestShortcut]).toEqual(['dashboards', digestPath, false])
    expect(s.current()).toEqual(['nav-dashboards'])
  })

  it('stays on a view chosen while the digest is still being found', async () => {
    const s = await sidebar(30)
    s.entry('digest').click()
    s.entry('tasks').click()
    await new Promise((r) => setTimeout(r, 60))
    await settle()
    expect(s.navigation.currentView).toBe('tasks')
    expect(s.current()).toEqual(['nav-tasks'])
  })
})
