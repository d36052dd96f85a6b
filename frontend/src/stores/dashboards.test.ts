import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { openVault } from '../testing/harness'
import { uninstall, type FakeBackend } from '../testing/fakeBackend'
import type { DashboardResolveResult } from '../api/operations'
import { useDashboardsStore } from './dashboards'
import { storageKeys } from '../dashboards/page/identity'

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  uninstall()
})

const board = (title: string, refreshSeconds = 0): DashboardResolveResult => ({
  dashboard: { title, columns: 12, refreshSeconds, widgets: [], problems: [], loose: [] },
  widgets: [],
})

async function setup(list: string[], more: (fake: FakeBackend) => void = () => {}) {
  const opened = await openVault({}, (fake) => {
    fake.dashboards = { list: list.map((t) => ({ path: `/vault/Dashboards/${t}.md`, title: t, modified: '' })), templates: [], suggestions: [] }
    for (const t of list) fake.dashboardResults.set(`/vault/Dashboards/${t}.md`, board(t))
    more(fake)
  })
  return { ...opened, store: useDashboardsStore() }
}

const resolveCalls = (fake: FakeBackend) => fake.calls.filter((c) => c.op.startsWith('DashboardResolve')).map((c) => c.args[1])

describe('the list and the active dashboard', () => {
  it('shares concurrent loads and drops one begun before a vault change', async () => {
    const { fake, store, settings } = await setup(['Work'])
    fake.latency = 100
    const a = store.loadList()
    const b = store.loadList()
    await vi.advanceTimersByTimeAsync(100)
    await Promise.all([a, b])
    expect(fake.count('DashboardsList')).toBe(1)
    expect(store.list.map((d) => d.title)).toEqual(['Work'])

    const late = store.loadList()
    settings.vaultPath = '/other'
    await vi.advanceTimersByTimeAsync(100)
    await late
    expect(store.list).toEqual([])
    expect(store.loading).toBe(false)
  })

  it.each([
    ['missing from a non-empty list: cleared', ['Work'], '/vault/Dashboards/Gone.md', ''],
    ['listed: kept', ['Work'], '/vault/Dashboards/Work.md', '/vault/Dashboards/Work.md'],
    ['with an empty list: kept', [], '/vault/Dashboards/Gone.md', '/vault/Dashboards/Gone.md'],
  ])('an active path %s', async (_, list, active, want) => {
    const { store } = await setup(list, () => localStorage.setItem(storageKeys.activePath('/vault'), active))
    expect(store.activePath).toBe(active)
    await store.loadList()
    expect(store.activePath).toBe(want)
    expect(localStorage.getItem(storageKeys.activePath('/vault')) ?? '').toBe(want)
  })

  it.each([
    ['nothing active and no flag: opens', false, '', '/vault/Dashboards/Daily Digest.md'],
    ['closed to the list: stays', true, '', ''],
    ['the list failed: stays', false, 'disk gone', ''],
  ])('the daily digest, %s', async (_, closed, failure, want) => {
    const { store, fake } = await setup(['Work', 'Daily Digest'], () => {
      if (closed) localStorage.setItem(storageKeys.closedToList('/vault'), '1')
    })
    if (failure) fake.failing.set('DashboardsList', failure)
    await store.loadList()
    expect(store.activePath).toBe(want)
    expect(store.error).toBe(failure)
  })

  it('remembers the open path per vault, and closing sets the flag', async () => {
    const { store } = await setup(['Work'])
    store.open('/vault/Dashboards/Work.md')
    expect(localStorage.getItem(storageKeys.activePath('/vault'))).toBe('/vault/Dashboards/Work.md')
    store.close()
    expect(store.activePath).toBe('')
    expect(localStorage.getItem(storageKeys.closedToList('/vault'))).toBe('1')
    store.open('/vault/Dashboards/Work.md')
    expect(localStorage.getItem(storageKeys.closedToList('/vault'))).toBeNull()
  })

  it('opens the daily digest with the shortcut, creating it when missing', async () => {
    const { store, fake } = await setup(['Work'])
    await store.openDailyDigest()
    expect(fake.count('DashboardEnsureDailyDigest')).toBe(1)
    expect(store.list.map((d) => d.title)).toEqual(['Work', 'Daily Digest'])
    expect(store.activePath).toBe('/vault/Dashboards/Daily Digest.md')
    expect(store.digestShortcut).toBe(true)
  })
})

describe('resolving', () => {
  it('uses only the newest answer and ignores older errors', async () => {
    const { fake, store } = await setup(['Work'])
    store.open('/vault/Dashboards/Work.md')
    fake.latency = 300
    const first = store.resolve('open')
    fake.latency = 100
    fake.dashboardResults.set('/vault/Dashboards/Work.md', board('Newer'))
    const second = store.resolve('manual')
    await vi.advanceTimersByTimeAsync(150)
    expect(store.busy).toBe(false)
    fake.failing.set('DashboardResolve', 'too late')
    await vi.advanceTimersByTimeAsync(200)
    await Promise.all([first, second])
    expect((store.result?.dashboard as { title: string }).title).toBe('Newer')
    expect(store.resolveError).toBe('')
  })

  it('keeps the old cards on a failure and shows its text', async () => {
    const { fake, store } = await setup(['Work'])
    store.open('/vault/Dashboards/Work.md')
    await store.openOnPage()
    fake.failing.set('DashboardResolve', 'note is not a dashboard')
    await store.resolve('manual')
    expect(store.result).not.toBeNull()
    expect(store.resolveError).toBe('note is not a dashboard')
  })

  it('resolves a day-scoped dashboard for its day and others over the range', async () => {
    const { fake, store } = await setup(['Day', 'Work'])
    fake.dashboardResults.set('/vault/Dashboards/Day.md', { ...board('Day'), dashboard: { ...board('Day').dashboard, scope: 'day' } })
    store.open('/vault/Dashboards/Day.md')
    await store.openOnPage()
    store.day = '2026-01-05'
    await store.resolve('manual')
    store.open('/vault/Dashboards/Work.md')
    await store.openOnPage()
    store.range = '7d'
    await store.resolve('manual')
    expect(fake.calls.filter((c) => c.op.startsWith('DashboardResolve')).map((c) => [c.op, ...c.args.slice(1)])).toEqual([
      ['DashboardResolve', 'open'],
      ['DashboardResolveDay', 'manual', '2026-01-05'],
      ['DashboardResolve', 'open'],
      ['DashboardResolveRange', 'manual', '7d'],
    ])
  })

  it.each([
    [30, 0],
    [59, 0],
    [300, 2],
  ])('refresh every %i s: %i timer resolves in ten minutes', async (seconds, want) => {
    const { fake, store } = await setup(['Work'])
    fake.dashboardResults.set('/vault/Dashboards/Work.md', board('Work', seconds))
    store.open('/vault/Dashboards/Work.md')
    store.showPage()
    await store.openOnPage()
    await vi.advanceTimersByTimeAsync(600_000)
    expect(resolveCalls(fake).filter((r) => r === 'timer')).toHaveLength(want)
    store.hidePage()
  })

  it('ticks only while visible and shown, and resolves at once when shown again', async () => {
    const { fake, store } = await setup(['Work'])
    fake.dashboardResults.set('/vault/Dashboards/Work.md', board('Work', 300))
    store.open('/vault/Dashboards/Work.md')
    store.showPage()
    await store.openOnPage()
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true)
    await vi.advanceTimersByTimeAsync(300_000)
    hidden.mockReturnValue(false)
    await vi.advanceTimersByTimeAsync(300_000)
    expect(resolveCalls(fake)).toEqual(['open', 'timer'])

    store.hidePage()
    await vi.advanceTimersByTimeAsync(900_000)
    expect(resolveCalls(fake)).toEqual(['open', 'timer'])
    expect(store.showPage()).toBe(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(resolveCalls(fake)).toEqual(['open', 'timer', 'timer'])
    hidden.mockRestore()
    store.hidePage()
  })

  it.each([
    ['another note', '/vault/Dashboards/Other.md', []],
    ['this note', '/vault/Dashboards/Work.md', ['fs_event']],
    ['every note', '', ['fs_event']],
  ])('dashboard-updated for %s', async (_, payload, want) => {
    const { fake, store } = await setup(['Work'])
    store.open('/vault/Dashboards/Work.md')
    store.showPage()
    await store.openOnPage()
    fake.emit('dashboard-updated', payload)
    await vi.advanceTimersByTimeAsync(0)
    expect(resolveCalls(fake).slice(1)).toEqual(want)
    store.hidePage()
    fake.emit('dashboard-updated', '')
    await vi.advanceTimersByTimeAsync(0)
    expect(resolveCalls(fake).slice(1)).toEqual(want)
  })

  it('follows every edit with a resolve and shows its failure', async () => {
    const { fake, store } = await setup(['Work'])
    store.open('/vault/Dashboards/Work.md')
    await store.openOnPage()
    fake.failing.set('DashboardRemoveWidget', 'no widget "x"')
    expect(await store.edit(() => store.removeWidget('/vault/Dashboards/Work.md', 'x'), "Couldn't remove")).toBe(false)
    expect(store.editError).toBe('no widget "x"')
    expect(resolveCalls(fake)).toEqual(['open', 'fs_event'])
  })

  it('starts over when the vault changes', async () => {
    const { store, settings } = await setup(['Work'])
    localStorage.setItem(storageKeys.activePath('/other'), '/other/Dashboards/B.md')
    store.open('/vault/Dashboards/Work.md')
    await store.openOnPage()
    await store.loadList()
    settings.vaultPath = '/other'
    await vi.advanceTimersByTimeAsync(0)
    expect(store.list).toEqual([])
    expect(store.result).toBeNull()
    expect(store.activePath).toBe('/other/Dashboards/B.md')
  })
})
