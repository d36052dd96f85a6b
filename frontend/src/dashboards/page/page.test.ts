import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { getActivePinia } from 'pinia'
import { openVault } from '../../testing/harness'
import { uninstall, type FakeBackend } from '../../testing/fakeBackend'
import type { DashboardResolveResult } from '../../api/operations'
import type { DashboardWidget } from '../rules'
import DashboardPage from '../DashboardPage.vue'
import { useDashboardsStore } from '../../stores/dashboards'

const boardPath = '/vault/Dashboards/Board.md'

function board(widgets: DashboardWidget[], loose: unknown[] = []): DashboardResolveResult {
  return { dashboard: { title: 'Board', columns: 12, widgets, problems: [], loose }, widgets: widgets.map((w) => ({ id: w.id, rows: [{ value: 1 }] })) }
}

const stat = (id: string, more: Partial<DashboardWidget> = {}): DashboardWidget => ({ id, type: 'stat', title: id.toUpperCase(), span: 4, ...more })

let fake: FakeBackend
let root: HTMLElement
let unmount = () => {}

async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms)
  for (let i = 0; i < 4; i++) await nextTick()
}

async function mountPage(result: DashboardResolveResult, setup: (f: FakeBackend) => void = () => {}): Promise<void> {
  const opened = await openVault({}, (f) => {
    f.dashboards = { list: [{ path: boardPath, title: 'Board', modified: '' }], templates: [], suggestions: [] }
    f.dashboardResults.set(boardPath, result)
    f.dashboardConnections = []
    setup(f)
  })
  fake = opened.fake
  useDashboardsStore().open(boardPath)
  root = document.createElement('div')
  document.body.appendChild(root)
  const app = createApp({ render: () => h(DashboardPage) })
  app.use(getActivePinia()!)
  app.mount(root)
  unmount = () => {
    app.unmount()
    root.remove()
  }
  await settle()
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  unmount()
  vi.useRealTimers()
  uninstall()
})

const article = (id: string) => root.querySelector<HTMLElement>(`[data-card-id="${id}"]`)!
const button = (name: string, within: ParentNode = document) =>
  [...within.querySelectorAll('button')].find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name)
const sent = (op: string) => fake.calls.filter((c) => c.op === op).map((c) => c.args)

function pointer(target: EventTarget, type: string, x: number, y: number): void {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 })
  target.dispatchEvent(Object.assign(e, { pointerId: 1 }))
}

async function customize(): Promise<void> {
  button('Customize')!.click()
  await settle()
}

describe('moving cards', () => {
  it('takes a 3-pixel press for a click and a longer drag for one reorder', async () => {
    await mountPage(board([stat('a'), stat('b'), stat('c')]))
    await customize()
    const head = article('a').querySelector('header')!
    pointer(head, 'pointerdown', 10, 10)
    pointer(window, 'pointermove', 13, 10)
    pointer(window, 'pointerup', 13, 10)
    article('a').querySelector('.body')!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await settle()
    expect(sent('DashboardReorderWidgets')).toEqual([])
    expect(document.querySelector('[role="dialog"]')?.textContent).toContain('Edit')
    button('Cancel')!.click()
    await settle()

    const over = vi.fn(() => article('c'))
    document.elementFromPoint = over
    pointer(article('a').querySelector('.handle')!, 'pointerdown', 10, 10)
    pointer(window, 'pointermove', 20, 10)
    pointer(window, 'pointermove', 300, 10)
    pointer(window, 'pointerup', 300, 10)
    article('a').dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await settle()
    expect(sent('DashboardReorderWidgets')).toEqual([[boardPath, ['b', 'c', 'a']]])
    expect(document.querySelector('[role="dialog"]')).toBeNull()
  })

  it('moves by key with an announcement and sends once, 600 ms after the last key', async () => {
    await mountPage(board([stat('a'), stat('b'), stat('c')]))
    await customize()
    const handle = article('a').querySelector<HTMLElement>('.handle')!
    handle.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))
    await settle(300)
    handle.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }))
    await settle()
    expect(root.querySelector('[aria-live="polite"]')!.textContent).toBe('A moved to position 3 of 3')
    expect([...root.querySelectorAll('[data-card-id]')].map((e) => e.getAttribute('data-card-id'))).toEqual(['b', 'c', 'a'])
    await settle(599)
    expect(sent('DashboardReorderWidgets')).toEqual([])
    await settle(1)
    expect(sent('DashboardReorderWidgets')).toEqual([[boardPath, ['b', 'c', 'a']]])
  })

  it('resizes by key within the limits and sends only a change', async () => {
    await mountPage(board([stat('a', { span: 12 })]))
    await customize()
    const corner = article('a').querySelector<HTMLElement>('.corner')!
    for (const key of ['ArrowRight', 'ArrowUp']) corner.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
    await settle()
    expect(root.querySelector('[aria-live="polite"]')!.textContent).toBe('A: 12 of 12 columns, 1 rows')
    await settle(700)
    expect(sent('DashboardSetWidgetLayout')).toEqual([])
    for (const key of ['ArrowLeft', 'ArrowDown', 'ArrowDown']) corner.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
    await settle(700)
    expect(sent('DashboardSetWidgetLayout')).toEqual([[boardPath, 'a', 11, 3]])
  })

  it('sends a waiting resize to its own note when another dashboard opens', async () => {
    const other = '/vault/Dashboards/Other.md'
    await mountPage(board([stat('a')]), (f) => f.dashboardResults.set(other, board([stat('b')])))
    await customize()
    article('a').querySelector<HTMLElement>('.corner')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }))
    await settle(100)
    useDashboardsStore().open(other)
    await settle(1000)
    expect(sent('DashboardSetWidgetLayout')).toEqual([[boardPath, 'a', 3, 1]])
    expect(root.querySelector('.handle')).toBeNull()
  })

  it('offers no handles while the note has loose text, and shows the line in place', async () => {
    await mountPage(board([stat('a'), stat('b')], [{ line: 7, text: 'stray', before: 1 }]))
    await customize()
    expect(root.querySelectorAll('.handle, .corner')).toHaveLength(0)
    const order = [...root.querySelector('[data-testid="dashboard-grid"]')!.children].map((e) => e.getAttribute('data-card-id') ?? e.textContent)
    expect(order).toEqual(['a', 'Line 7 is outside any widget block: “stray”. Move it into a text widget or delete it in Source. Reordering and resizing are off until then.', 'b'])
    expect(root.querySelector('[data-testid="dashboard-sub"]')!.textContent).toContain(' · Click a card to edit it ')
  })
})

describe('card menu', () => {
  async function menuOf(id: string): Promise<HTMLElement> {
    button(`Options for ${article(id).getAttribute('aria-label')}`)!.click()
    await settle()
    return document.querySelector<HTMLElement>('[role="menu"]')!
  }

  it('duplicates tasks beside tasks-2 as tasks-3, right after the original', async () => {
    await mountPage(board([{ id: 'tasks', type: 'tasks', title: 'Errands' }, { id: 'tasks-2', type: 'tasks' }, stat('x')]))
    ;(await menuOf('tasks')).querySelector<HTMLElement>('[role="menuitem"]:nth-child(3)')!.click()
    await settle()
    expect(sent('DashboardUpsertWidget')).toEqual([[boardPath, 'id: "tasks-3"\ntype: "tasks"\ntitle: "Errands (copy)"\n']])
    expect(sent('DashboardReorderWidgets')).toEqual([[boardPath, ['tasks', 'tasks-3', 'tasks-2', 'x']]])
  })

  it('says where the copy went when the move fails', async () => {
    await mountPage(board([stat('a'), stat('b')]), (f) => f.failing.set('DashboardReorderWidgets', 'note changed'))
    button('Duplicate', await menuOf('a'))!.click()
    await settle()
    expect(root.querySelector('[data-testid="edit-error"]')!.textContent).toBe('Added “a-2” at the end, but could not move it next to the original: note changed')
  })

  it('turns off adding at 40 cards with the hint', async () => {
    await mountPage(board(Array.from({ length: 40 }, (_, i) => stat(`s${i}`))))
    const items = [...(await menuOf('s0')).querySelectorAll<HTMLButtonElement>('[role="menuitem"]')]
    expect(items.map((b) => [b.textContent, b.disabled])).toEqual([
      ['Edit', false],
      ['Edit as text', false],
      ['DuplicateA dashboard holds at most 40 widgets', true],
      ['Ask AI about this', false],
      ['Remove', false],
    ])
  })

  it('asks before removing and removes the block', async () => {
    await mountPage(board([stat('a')]))
    button('Remove', await menuOf('a'))!.click()
    await settle()
    const { useDialogStore } = await import('../../stores/dialog')
    const dialog = useDialogStore()
    expect([dialog.state.title, dialog.state.message]).toEqual(['Remove widget', 'Remove “A” from this dashboard? Its block is deleted from the note; the notes it shows are not touched.'])
    dialog.submit()
    await settle()
    expect(sent('DashboardRemoveWidget')).toEqual([[boardPath, 'a']])
  })
})

describe('banners', () => {
  it('ignores an answer for a path no longer open', async () => {
    const other = '/vault/Dashboards/Other.md'
    await mountPage(board([stat('a')]), (f) => {
      f.dashboards!.list.push({ path: other, title: 'Other', modified: '' })
      f.dashboardResults.set(other, board([stat('b')]))
      f.templateRefresh.set(boardPath, { templateId: 'daily-digest', title: 'Daily Digest', replaced: 2 })
      f.latencies.set('DashboardTemplateRefreshStatus', 500)
    })
    // The board's late answer arrives after the page moved on to another note.
    useDashboardsStore().open(other)
    await settle(1000)
    expect(sent('DashboardTemplateRefreshStatus').map((a) => a[0])).toEqual([boardPath, other])
    expect(root.querySelector('[data-testid="template-banner"]')).toBeNull()

    useDashboardsStore().open(boardPath)
    await settle(1000)
    expect(root.querySelector('[data-testid="template-banner"]')!.textContent).toContain('A calmer Daily Digest is ready')
  })
})

describe('offers', () => {
  it('sends the convert box with the health upgrade and tells what changed', async () => {
    await mountPage(board([stat('a')]), (f) => f.healthUpgrade.set(boardPath, { needsUpgrade: true, legacyImports: 4 }))
    const banner = () => root.querySelector<HTMLElement>('[data-testid="health-banner"]')
    expect(banner()!.textContent).toContain('Show your real health data')
    const box = banner()!.querySelector<HTMLInputElement>('input[type="checkbox"]')!
    expect(box.checked).toBe(true)
    box.click()
    await settle()
    button('Update dashboard', banner()!)!.click()
    await settle()
    expect(sent('DashboardUpgradeHealth')).toEqual([[boardPath, false]])
    const { useToastStore } = await import('../../stores/toast')
    expect(useToastStore().toasts.map((t) => t.message)).toContain('Dashboard updated')
    expect(sent('DashboardResolve').map((a) => a[1])).toEqual(['open', 'manual'])
  })

  it('keeps "Not now" per note, and asks no more for it', async () => {
    await mountPage(board([stat('a')]), (f) => f.templateRefresh.set(boardPath, { templateId: 'daily-digest', title: '', replaced: 1 }))
    const banner = root.querySelector<HTMLElement>('[data-testid="template-banner"]')!
    expect(banner.textContent).toContain('A calmer dashboard is ready')
    expect(banner.textContent).toContain('Update swaps the 1 built-in card for the new layout.')
    button('Not now', banner)!.click()
    await settle()
    expect(localStorage.getItem(`dashboard.templateRefresh.dismissed:${boardPath}`)).toBe('1')
    expect(root.querySelector('[data-testid="template-banner"]')).toBeNull()
    const asked = sent('DashboardTemplateRefreshStatus').length
    useDashboardsStore().open('/vault/Dashboards/Other.md')
    await settle()
    useDashboardsStore().open(boardPath)
    await settle()
    expect(sent('DashboardTemplateRefreshStatus').slice(asked).map((a) => a[0])).toEqual(['/vault/Dashboards/Other.md'])
  })
})
