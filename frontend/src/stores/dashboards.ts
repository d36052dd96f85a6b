import { defineStore } from 'pinia'
import { ref, shallowRef, watch } from 'vue'
import { App, errorText, onEvent, RequestCounter } from '../api/client'
import type {
  DashboardConnectionInfo,
  DashboardInfo,
  DashboardResolveReason,
  DashboardResolveResult,
  DashboardServiceSpec,
  DashboardSuggestion,
  DashboardTemplate,
} from '../api/operations'
import { defaultWizardForm, type WizardForm } from '../dashboards/wizard/spec'
import { isDailyDigest, minRefreshSeconds, storageKeys } from '../dashboards/page/identity'
import { localDate } from '../dashboards/rules'
import { readRaw, removeKey, writeRaw } from '../lib/storage'
import { proposalRequest, type DashboardProposal } from '../dashboards/page/model'
import { useEditorStore } from './editor'
import { useNotesStore } from './notes'
import { useSettingsStore } from './settings'

/** The ranges a dashboard that is not day-scoped can be resolved over; "" is each source's own. */
export const resolveRanges = ['', 'today', '7d', '30d', '90d'] as const
export type ResolveRange = (typeof resolveRanges)[number]

/**
 * The open vault's dashboards: the list and the open one, the page's resolved
 * result with its refresh timer, the templates, connections and suggestions
 * the list and the wizard offer, and the edits every dashboard view makes.
 * Everything resets when another vault opens.
 */
export const useDashboardsStore = defineStore('dashboards', () => {
  const settings = useSettingsStore()

  const list = ref<DashboardInfo[]>([])
  const loading = ref(false)
  const error = ref('')
  const activePath = ref('')
  /** The page was opened through the sidebar's daily digest entry. */
  const digestShortcut = ref(false)
  const templates = ref<DashboardTemplate[]>([])
  const connections = ref<DashboardConnectionInfo[]>([])
  const suggestions = ref<DashboardSuggestion[]>([])
  /** The live data wizard's choices, kept between openings (the title is cleared on each). */
  const wizardForm = ref<WizardForm>(defaultWizardForm())

  // The open page: its last result (for `resultPath`), the day and range it
  // resolves with, and whether a resolve runs.
  // Replaced whole on each answer, never changed in place: no deep proxies
  // over what may be thousands of rows.
  const result = shallowRef<DashboardResolveResult | null>(null)
  const resultPath = ref('')
  const resolveError = ref('')
  /** Edit failures of the page: layout, order, removal, approvals, banner actions. */
  const editError = ref('')
  const busy = ref(false)
  /** Local time of the last successful resolve, "HH:MM". */
  const syncedAt = ref('')
  const range = ref<ResolveRange>('')
  /** The day a day-scoped dashboard shows, `YYYY-MM-DD`. */
  const day = ref(localDate())

  /** Counts vault changes, so that a list load begun before one is dropped. */
  let vaultGeneration = 0
  let listLoad: Promise<void> | null = null
  const resolves = new RequestCounter()

  const vault = () => settings.vaultPath

  function readActive(): void {
    activePath.value = vault() ? (readRaw(storageKeys.activePath(vault())) ?? '') : ''
  }
  readActive()

  /** Loads the list; concurrent calls share one request. */
  function loadList(): Promise<void> {
    if (listLoad) return listLoad
    const generation = vaultGeneration
    loading.value = true
    const run = (async () => {
      try {
        const got = (await App.DashboardsList()) ?? []
        if (generation !== vaultGeneration) return
        list.value = got
        error.value = ''
        if (activePath.value && got.length > 0 && !got.some((d) => d.path === activePath.value)) {
          activePath.value = ''
          removeKey(storageKeys.activePath(vault()))
        }
        if (!activePath.value && readRaw(storageKeys.closedToList(vault())) !== '1') {
          const digest = got.find((d) => isDailyDigest(d.title, d.path))
          if (digest) open(digest.path)
        }
      } catch (err) {
        if (generation === vaultGeneration) error.value = errorText(err, "Couldn't list dashboards")
      } finally {
        if (generation === vaultGeneration) {
          loading.value = false
          listLoad = null
        }
      }
    })()
    listLoad = run
    return run
  }

  /** Opens a dashboard: remembered for the vault, and the list is no longer where the user left off. */
  function open(path: string, options: { digest?: boolean } = {}): void {
    digestShortcut.value = options.digest ?? false
    if (path !== activePath.value) {
      activePath.value = path
      day.value = localDate()
    }
    writeRaw(storageKeys.activePath(vault()), path)
    removeKey(storageKeys.closedToList(vault()))
  }

  /** Back to the list; the list stays there on the next start. */
  function close(): void {
    activePath.value = ''
    digestShortcut.value = false
    removeKey(storageKeys.activePath(vault()))
    writeRaw(storageKeys.closedToList(vault()), '1')
  }

  /** Opens the daily digest dashboard, created from its template when the vault has none. */
  async function openDailyDigest(): Promise<void> {
    let path = ''
    try {
      path = (await App.DashboardEnsureDailyDigest()) ?? ''
    } catch (err) {
      error.value = errorText(err, "Couldn't open the daily digest")
    }
    await loadList()
    if (!path) path = list.value.find((d) => isDailyDigest(d.title, d.path))?.path ?? `${vault()}/Dashboards/Daily Digest.md`
    open(path, { digest: true })
  }

  async function loadTemplates(): Promise<DashboardTemplate[]> {
    templates.value = (await App.DashboardTemplates()) ?? []
    return templates.value
  }

  /** Reloads the connections; a failure leaves none, so every service reads as not set up. */
  async function loadConnections(): Promise<DashboardConnectionInfo[]> {
    try {
      connections.value = (await App.DashboardConnections()) ?? []
    } catch {
      connections.value = []
    }
    return connections.value
  }

  async function loadSuggestions(): Promise<DashboardSuggestion[]> {
    suggestions.value = (await App.DashboardSuggestions()) ?? []
    return suggestions.value
  }

  /** A new dashboard from a built-in template in the vault's Dashboards folder; its absolute path. */
  async function createFromTemplate(id: string): Promise<string> {
    const path = await App.DashboardCreateFromTemplate(id, '')
    await loadList()
    return path
  }

  /** A whole new dashboard for one service, in the vault's Dashboards folder; its absolute path. */
  async function createFromService(spec: DashboardServiceSpec): Promise<string> {
    const path = await App.DashboardCreateFromService({ spec, folder: '' })
    await loadList()
    return path
  }

  // ---- the open page ----

  let pageShown = false
  let stopUpdates: (() => void) | null = null
  let timer: ReturnType<typeof setInterval> | null = null
  let timerSeconds = 0

  function stopTimer(): void {
    if (timer !== null) clearInterval(timer)
    timer = null
    timerSeconds = 0
  }

  /** Arms the interval for a note's refresh seconds: none below a minute, re-armed only on a change. */
  function armTimer(seconds: number): void {
    if (!pageShown || !Number.isFinite(seconds) || seconds < minRefreshSeconds) {
      stopTimer()
      return
    }
    if (timer !== null && timerSeconds === seconds) return
    stopTimer()
    timerSeconds = seconds
    timer = setInterval(() => {
      if (typeof document !== 'undefined' && document.hidden) return
      void resolve('timer')
    }, seconds * 1000)
  }

  function dashboardOf(r: DashboardResolveResult | null): Record<string, unknown> {
    return (r?.dashboard ?? {}) as Record<string, unknown>
  }

  /**
   * Resolves the open dashboard: day-scoped ones for the page's day, others
   * over the chosen range. Only the newest request's answer is used.
   */
  async function resolve(reason: DashboardResolveReason): Promise<void> {
    const path = activePath.value
    if (!path) return
    const n = resolves.next()
    busy.value = true
    const known = resultPath.value === path ? dashboardOf(result.value) : {}
    try {
      let got: DashboardResolveResult
      if (known.scope === 'day') got = await App.DashboardResolveDay(path, reason, day.value === localDate() ? '' : day.value)
      else if (range.value) got = await App.DashboardResolveRange(path, reason, range.value)
      else got = await App.DashboardResolve(path, reason)
      if (!resolves.isLatest(n) || activePath.value !== path) return
      result.value = got
      resultPath.value = path
      resolveError.value = ''
      const now = new Date()
      syncedAt.value = `${String(now.getHours()).padStart(2, '0')}:${String(now.getMinutes()).padStart(2, '0')}`
      const seconds = dashboardOf(got).refreshSeconds
      armTimer(typeof seconds === 'number' ? seconds : 0)
    } catch (err) {
      if (resolves.isLatest(n) && activePath.value === path) resolveError.value = errorText(err, "Couldn't load the dashboard")
    } finally {
      if (resolves.isLatest(n)) busy.value = false
    }
  }

  /**
   * The page came on screen: it listens for changed dashboards, and a page
   * shown again resolves at once with reason "timer". Answers whether the
   * open dashboard still needs its first resolve.
   */
  function showPage(): boolean {
    pageShown = true
    stopUpdates?.()
    stopUpdates = onEvent('dashboard-updated', (payload) => {
      const changed = typeof payload === 'string' ? payload : ''
      if (pageShown && activePath.value && (changed === '' || changed === activePath.value)) void resolve('fs_event')
    })
    if (activePath.value && resultPath.value === activePath.value) {
      void resolve('timer')
      return false
    }
    return true
  }

  /** The page left the screen: no timer and no event handling until it shows again. */
  function hidePage(): void {
    pageShown = false
    stopUpdates?.()
    stopUpdates = null
    stopTimer()
  }

  /** A new path on the page: the old one's result and choices are dropped, and it resolves with "open". */
  function openOnPage(): Promise<void> {
    result.value = null
    resultPath.value = ''
    resolveError.value = ''
    editError.value = ''
    range.value = ''
    day.value = localDate()
    stopTimer()
    return resolve('open')
  }

  /** Runs an edit of the open dashboard: its failure shows in the edit line, and a resolve always follows. */
  async function edit(run: () => Promise<unknown>, fallback: string): Promise<boolean> {
    let ok = true
    try {
      await run()
      editError.value = ''
    } catch (err) {
      editError.value = errorText(err, fallback)
      ok = false
    }
    await resolve('fs_event')
    return ok
  }

  const setRefresh = (path: string, value: string) => App.DashboardSetRefresh(path, value)
  const reorder = (path: string, ids: string[]) => App.DashboardReorderWidgets(path, ids)
  const setLayout = (path: string, id: string, span: number, rows: number) => App.DashboardSetWidgetLayout(path, id, span, rows)
  /** Stores one widget block in a dashboard: it replaces the widget with its id, or is added at the end. */
  async function upsertWidget(path: string, block: string): Promise<void> {
    await App.DashboardUpsertWidget(path, block)
  }
  const removeWidget = (path: string, id: string) => App.DashboardRemoveWidget(path, id)
  const approveHost = (path: string, host: string) => App.DashboardApproveHost(path, host, true)
  const setChecklistItem = (path: string, hash: string, line: number, raw: string, done: boolean) =>
    App.DashboardSetChecklistItem(path, hash, line, raw, done)

  /**
   * Writes an assistant's dashboard proposal and opens the written dashboard;
   * the note open in the editor shows the new text when it is that note.
   * Answers the notice to show; a proposal that cannot be applied throws.
   */
  async function applyProposal(p: DashboardProposal): Promise<string> {
    const request = proposalRequest(p)
    if ('error' in request) throw new Error(request.error)
    let written: string
    try {
      written = await App.DashboardApplyProposal(request.path, request.markdown, request.anchor)
    } catch (err) {
      throw new Error(errorText(err, 'Failed to apply proposed dashboard'))
    }
    const notes = useNotesStore()
    if (notes.activeNote?.path === written) {
      useEditorStore().load(p.markdown)
      notes.activeNote.content = p.markdown
    }
    await loadList()
    open(written)
    return p.isEdit ? `Applied dashboard changes to ${written}` : `Added dashboard ${written}`
  }

  function reset(): void {
    vaultGeneration++
    listLoad = null
    resolves.next()
    list.value = []
    loading.value = false
    error.value = ''
    digestShortcut.value = false
    templates.value = []
    connections.value = []
    suggestions.value = []
    wizardForm.value = defaultWizardForm()
    result.value = null
    resultPath.value = ''
    resolveError.value = ''
    editError.value = ''
    busy.value = false
    syncedAt.value = ''
    range.value = ''
    day.value = localDate()
    stopTimer()
    readActive()
  }
  watch(() => settings.vaultPath, (now, before) => {
    if (now !== before) reset()
  })

  return {
    list,
    loading,
    error,
    activePath,
    digestShortcut,
    templates,
    connections,
    suggestions,
    wizardForm,
    result,
    resultPath,
    resolveError,
    editError,
    busy,
    syncedAt,
    range,
    day,
    loadList,
    open,
    close,
    openDailyDigest,
    loadTemplates,
    loadConnections,
    loadSuggestions,
    createFromTemplate,
    createFromService,
    resolve,
    showPage,
    hidePage,
    openOnPage,
    edit,
    setRefresh,
    reorder,
    setLayout,
    upsertWidget,
    removeWidget,
    approveHost,
    setChecklistItem,
    applyProposal,
  }
})
