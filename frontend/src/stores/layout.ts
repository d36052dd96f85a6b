import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import {
  keys,
  panes,
  readCollapsed,
  readRaw,
  readWidth,
  writeCollapsed,
  writeRaw,
  writeWidth,
  type PaneBounds,
} from '../lib/storage'

/** Pane sizes and collapsed states of the window, kept in local storage. */
export const useLayoutStore = defineStore('layout', () => {
  const sidebarCollapsed = ref(readRaw(keys.sidebarCollapsed) === '1')
  const noteExpanded = ref(readRaw(keys.noteExpanded) === '1')
  const sidebarWidth = ref(readWidth(panes.sidebar))
  const explorerWidth = ref(readWidth(panes.explorer))
  const explorerCollapsed = ref(readCollapsed(panes.explorer))
  const chatWidth = ref(readWidth(panes.chat))
  const chatOpen = ref(false)
  const searchOpen = ref(false)
  const shortcutsOpen = ref(false)
  /** The "Noticed" column beside the note is open (else a narrow rail). */
  const noticedOpen = ref(false)

  watch(sidebarCollapsed, (v) => writeRaw(keys.sidebarCollapsed, v ? '1' : '0'))
  watch(noteExpanded, (v) => writeRaw(keys.noteExpanded, v ? '1' : '0'))
  watch(explorerCollapsed, (v) => writeCollapsed(panes.explorer, v))

  function resize(pane: PaneBounds, target: { value: number }, width: number): void {
    target.value = writeWidth(pane, width)
  }

  return {
    sidebarCollapsed,
    noteExpanded,
    sidebarWidth,
    explorerWidth,
    explorerCollapsed,
    chatWidth,
    chatOpen,
    searchOpen,
    shortcutsOpen,
    noticedOpen,
    setSidebarWidth: (w: number) => resize(panes.sidebar, sidebarWidth, w),
    setExplorerWidth: (w: number) => resize(panes.explorer, explorerWidth, w),
    setChatWidth: (w: number) => resize(panes.chat, chatWidth, w),
  }
})
