import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, ref, type Component } from 'vue'
import DashboardSwitcher from './DashboardSwitcher.vue'
import NewDashboardPanel from './NewDashboardPanel.vue'
import DashboardsView from '../../views/DashboardsView.vue'
import { buildRequest } from './gallery'
import { openVault } from '../../testing/harness'
import { buttonNamed, settle } from '../cards/mount.testing'
import type { DashboardConnectionInfo, DashboardInfo, DashboardTemplate } from '../../api/dashboards'
import { useAiStore } from '../../stores/ai'
import { useDashboardsStore } from '../../stores/dashboards'

let cleanup: (() => void)[] = []
afterEach(() => {
  for (const c of cleanup) c()
  cleanup = []
})

/** Mounts `render` under jsdom; Vue warnings and errors fail the test. */
function mount(render: () => ReturnType<typeof h>): HTMLElement {
  const el = document.createElement('div')
  document.body.appendChild(el)
  const problems: string[] = []
  const app = createApp({ render })
  app.config.warnHandler = (msg) => problems.push(msg)
  app.config.errorHandler = (err) => problems.push(String(err))
  app.mount(el)
  cleanup.push(() => {
    app.unmount()
    el.remove()
    expect(problems).toEqual([])
  })
  return el
}

const board = (n: number): DashboardInfo => ({ path: `/vault/Dashboards/B${n}.md`, title: `Board ${n}`, modified: '2026-03-03T10:00:00Z' })

function switcher(count: number, start: number) {
  const list = Array.from({ length: count }, (_, i) => board(i + 1))
  const active = ref(list[start]!.path)
  const opened: string[] = []
  let closed = 0
  const el = mount(() =>
    h(DashboardSwitcher as Component, {
      dashboards: list,
      active: active.value,
      onOpen: (p: string) => {
        opened.push(p)
        active.value = p
      },
      onClose: () => closed++,
    }),
  )
  const tabs = () => [...el.querySelectorAll<HTMLButtonElement>('[role="tab"]')]
  return { el, list, opened, closed: () => closed, tabs }
}

describe('the switcher', () => {
  it('shows only the way back with one dashboard', async () => {
    const s = switcher(1, 0)
    await settle()
    expect([...s.el.querySelectorAll('button')].map((b) => b.textContent?.trim())).toEqual(['Dashboards'])
    expect(s.el.querySelector('button')?.title).toBe('All dashboards')
    s.el.querySelector('button')!.click()
    expect(s.closed()).toBe(1)
  })

  it('shows the tabs and the position with three, disabled at the ends', async () => {
    const s = switcher(3, 1)
    await settle()
    expect(s.tabs().map((t) => [t.textContent?.trim(), t.getAttribute('aria-selected')])).toEqual([
      ['Board 1', 'false'],
      ['Board 2', 'true'],
      ['Board 3', 'false'],
    ])
    expect(s.el.querySelector('.position')?.textContent?.trim()).toBe('2 / 3')
    ;(s.el.querySelector('[aria-label="Next dashboard"]') as HTMLButtonElement).click()
    await settle()
    expect(s.opened).toEqual([s.list[2]!.path])
    expect(s.el.querySelector('.position')?.textContent?.trim()).toBe('3 / 3')
    expect((s.el.querySelector('[aria-label="Next dashboard"]') as HTMLButtonElement).disabled).toBe(true)
    expect((s.el.querySelector('[aria-label="Previous dashboard"]') as HTMLButtonElement).disabled).toBe(false)
  })

  it('moves with the arrow keys, Home and End, opening and focusing the tab', async () => {
    const s = switcher(3, 0)
    await settle()
    const press = async (key: string) => {
      ;(document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))
      await settle()
    }
    s.tabs()[0]!.focus()
    await press('ArrowLeft')
    expect(s.opened).toEqual([])
    await press('ArrowRight')
    await press('End')
    await press('Home')
    expect(s.opened).toEqual([s.list[1]!.path, s.list[2]!.path, s.list[0]!.path])
    expect(document.activeElement).toBe(s.tabs()[0])
    await press('End')
    expect(document.activeElement).toBe(s.tabs()[2])
    expect(s.tabs().map((t) => t.tabIndex)).toEqual([-1, -1, 0])
  })
})

const templates: DashboardTemplate[] = [
  { id: 'daily-digest', title: 'Daily digest', description: 'Today at a glance', widgets: 1, category: 'knowledge', services: ['vault', 'strava'] },
  { id: 'google-workspace-today', title: 'Google Workspace today', description: 'Calendar and Tasks', widgets: 5, category: 'service' },
]
const connections: DashboardConnectionInfo[] = [
  { id: 'vault.knowledge', label: 'Vault', description: 'Your notes', category: 'knowledge', available: true, connected: true },
  { id: 'apple.reminders', label: 'Apple Reminders', description: 'Reminders lists', category: 'service', available: false, connected: false },
]

describe('the new-dashboard panel', () => {
  function panel(props: Record<string, unknown>) {
    const events: [string, unknown][] = []
    const el = mount(() =>
      h(NewDashboardPanel as Component, {
        templates,
        connections,
        suggestions: [],
        creating: '',
        ...props,
        onCreate: (t: DashboardTemplate) => events.push(['create', t.id]),
        onLive: (id: string) => events.push(['live', id]),
        onAsk: (p: string) => events.push(['ask', p]),
      }),
    )
    return { el, events }
  }

  it('filters the templates by category and text, and says when none match', async () => {
    const { el } = panel({})
    await settle()
    const titles = () => [...el.querySelectorAll('[aria-labelledby="new-templates"] .tile-title')].map((t) => t.textContent)
    expect(titles()).toEqual(['Daily digest', 'Google Workspace today'])
    expect([...el.querySelectorAll('.tag')].map((t) => t.textContent)).toEqual(['Vault', 'strava'])
    expect(el.textContent).toContain('1 widget')
    buttonNamed(el, 'Services')!.click()
    await settle()
    expect(titles()).toEqual(['Google Workspace today'])
    const search = el.querySelector('input[type="search"]') as HTMLInputElement
    search.value = 'garden'
    search.dispatchEvent(new Event('input'))
    await settle()
    expect(titles()).toEqual([])
    expect(el.textContent).toContain('No templates match “garden”.')
  })

  it('offers the built-in ideas without suggestions and the live-data tiles with their statuses', async () => {
    const { el, events } = panel({})
    await settle()
    expect(el.textContent).toContain('Pick an idea and the AI drafts it for you to review')
    expect([...el.querySelectorAll('[aria-labelledby="new-ai"] .tile-title')].map((t) => t.textContent)).toEqual([
      'Build a habit tracker',
      'Build a weekly review dashboard',
      'Build a project status board',
    ])
    expect([...el.querySelectorAll('[data-connection]')].map((t) => [t.querySelector('.tile-title')?.textContent, t.querySelector('.status')?.textContent])).toEqual([
      ['Your notes', 'Ready'],
      ['Apple Reminders', 'Unavailable'],
    ])
    ;(el.querySelector('[data-connection="apple.reminders"]') as HTMLButtonElement).click()
    ;(el.querySelector('[aria-labelledby="new-ai"] button') as HTMLButtonElement).click()
    expect(events[0]).toEqual(['live', 'apple.reminders'])
    expect(events[1]?.[0]).toBe('ask')
    expect(String(events[1]?.[1])).toContain('propose_dashboard')
  })

  it('disables every template while one is created, and shows when connections are missing', async () => {
    const { el } = panel({ creating: 'daily-digest', connections: [] })
    await settle()
    const tiles = [...el.querySelectorAll<HTMLButtonElement>('[aria-labelledby="new-templates"] button.tile')]
    expect(tiles.map((t) => t.disabled)).toEqual([true, true])
    expect(tiles[0]!.textContent).toContain('Creating…')
    expect(el.textContent).toContain('Connections unavailable.')
  })
})

describe('the dashboards view', () => {
  async function view(list: DashboardInfo[], suggestions = [{ id: 's', title: 'My week', description: 'd', icon: 'calendar', prompt: 'build my week' }]) {
    const { fake } = await openVault({}, (f) => {
      f.dashboards = { list, templates, suggestions }
      f.dashboardConnections = connections
      for (const d of list) f.dashboardResults.set(d.path, { dashboard: { widgets: [] }, widgets: [] })
    })
    // The list stays where the user left it rather than opening the digest.
    localStorage.setItem('zariva.dashboards.closedToList:/vault', '1')
    const ai = useAiStore()
    const sent = vi.spyOn(ai, 'sendMessage').mockResolvedValue()
    vi.spyOn(ai, 'open').mockImplementation(() => {})
    const el = mount(() => h(DashboardsView as Component))
    await settle()
    await settle()
    return { el, fake, sent, store: useDashboardsStore() }
  }
  const heading = (el: HTMLElement) => [el.querySelector('h1')?.textContent, el.querySelector('.intro')?.textContent]

  it('lists the dashboards under the counted subtitle and toggles the new-dashboard panel', async () => {
    const { el } = await view([board(1), board(2), board(3)])
    expect(heading(el)).toEqual(['Dashboards', '3 dashboards · Your notes, tasks and connected services at a glance.'])
    const tiles = [...el.querySelectorAll('[aria-labelledby="yours"] .tile')]
    expect(tiles.map((t) => t.querySelector('.tile-title')?.textContent)).toEqual(['Board 1', 'Board 2', 'Board 3', 'New dashboard'])
    expect(tiles[0]!.getAttribute('title')).toBe('B1.md')
    expect(tiles[0]!.textContent).toContain('Updated Mar 3, 2026')
    expect(tiles.slice(0, 3).map((t) => t.className.match(/dt-\w+/)?.[0])).toEqual(['dt-green', 'dt-blue', 'dt-purple'])
    expect(el.textContent).toContain('Suggested for you')

    buttonNamed(el, 'New dashboard')!.click()
    await settle()
    expect(heading(el)).toEqual(['New dashboard', 'Describe it and let AI build it, or start from a template.'])
    expect(el.textContent).not.toContain('Suggested for you')
    expect(el.textContent).toContain('Ideas from your notes and connected services')
    buttonNamed(el, 'Close')!.click()
    await settle()
    expect(heading(el)[0]).toBe('Dashboards')
  })

  it('greets an empty vault with the panel open and no toggle', async () => {
    const { el } = await view([], [])
    expect(heading(el)).toEqual(['Dashboards', 'Your notes, tasks and connected services at a glance.'])
    expect(el.textContent).toContain('Create your first dashboard')
    expect(el.textContent).toContain('Start from a template')
    expect(el.textContent).toContain('New dashboards are saved in the Dashboards folder.')
    expect(buttonNamed(el, 'New dashboard')).toBeUndefined()
  })

  it('singles the subtitle, sends the cleaned description and a chip prompt to the assistant, and shows a failed creation', async () => {
    const { el, sent } = await view([board(1)])
    expect(heading(el)[1]).toBe('1 dashboard · Your notes, tasks and connected services at a glance.')
    const build = buttonNamed(el, 'Build with AI')!
    expect(build.disabled).toBe(true)
    const input = el.querySelector('input[aria-label="Describe a dashboard"]') as HTMLInputElement
    expect(input.maxLength).toBe(300)
    input.value = 'my "week"\t`plan`'
    input.dispatchEvent(new Event('input'))
    await settle()
    build.click()
    await settle()
    expect(sent).toHaveBeenLastCalledWith(buildRequest('my "week"\t`plan`'))
    expect(input.value).toBe('')
    buttonNamed(el, 'My week')!.click()
    expect(sent).toHaveBeenLastCalledWith('build my week')

    buttonNamed(el, 'New dashboard')!.click()
    await settle()
    ;(el.querySelector('[aria-labelledby="new-templates"] button.tile') as HTMLButtonElement).click()
    await settle()
    expect(el.querySelector('[role="alert"]')?.textContent).toBe('DashboardCreateFromTemplate is unavailable in this session')
  })

  it('opens a tile under the switcher, and goes back to the list', async () => {
    const { el, store } = await view([board(1), board(2), board(3)])
    ;(el.querySelector('[aria-labelledby="yours"] .tile') as HTMLButtonElement).click()
    await settle()
    expect(store.activePath).toBe(board(1).path)
    expect(el.querySelector('.position')?.textContent?.trim()).toBe('1 / 3')
    buttonNamed(el, 'Dashboards')!.click()
    await settle()
    expect(store.activePath).toBe('')
    expect(heading(el)[0]).toBe('Dashboards')

    // Through the digest shortcut there are no tabs, only the way back.
    store.open(board(2).path, { digest: true })
    await settle()
    const nav = el.querySelector('nav[aria-label="Dashboards"]')!
    expect([...nav.querySelectorAll('button')].map((b) => b.textContent?.trim())).toEqual(['Dashboards'])
  })
})
