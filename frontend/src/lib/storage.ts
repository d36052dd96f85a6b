/**
 * Guarded access to the web view's local storage. Every read falls back to
 * its default on a missing key, a value that does not parse, a value outside
 * the allowed set, or a storage that throws; every write ignores failures.
 */

export const keys = {
  theme: 'zedizedu-theme',
  fontSize: 'zedizedu-font-size',
  fontFamily: 'zedizedu-font-family',
  textColor: 'zedizedu-text-color',
  reduceTransparency: 'zedizedu-reduce-transparency',
  openGoogleNative: 'zedizedu-open-google-native-app',
  docsProvider: 'zedizedu-docs-provider',
  whiteboardSignalingUrl: 'zedizedu-whiteboard-signaling-url',
  vault: 'zedizedu-vault',
  recentVaults: 'zedizedu-recent-vaults',
  sidebarCollapsed: 'zariva-sidebar-collapsed',
  noteExpanded: 'zariva-note-expanded',
  sidebarWidth: 'zariva-sidebar-width',
  explorerWidth: 'zariva-explorer-width',
  chatWidth: 'zariva-chat-width',
  recentNotes: 'zariva-recent-notes',
  welcomeTour: 'zariva-welcome-tour-completed',
} as const

/** Per-note keys: the prefix, ":", the vault path, ":" and the note path. */
export const noteKeys = {
  assistLevel: 'zariva-assist-level',
  noticedDismissed: 'zariva-noticed-dismissed',
} as const

export function noteKey(prefix: string, vault: string, notePath: string): string {
  return `${prefix}:${vault}:${notePath}`
}

/** A resizable pane: its storage key and width bounds in pixels. */
export interface PaneBounds {
  key: string
  min: number
  max: number
  default: number
}

export const panes = {
  sidebar: { key: keys.sidebarWidth, min: 200, max: 360, default: 240 },
  explorer: { key: keys.explorerWidth, min: 200, max: 520, default: 240 },
  drive: { key: 'zariva-drive-width', min: 200, max: 520, default: 280 },
  chat: { key: keys.chatWidth, min: 280, max: 640, default: 340 },
} satisfies Record<string, PaneBounds>

export const recentVaultsCap = 8
export const recentNotesCap = 8

function store(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

export function readRaw(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null
  } catch {
    return null
  }
}

export function writeRaw(key: string, value: string): void {
  try {
    store()?.setItem(key, value)
  } catch {
    // a full or refused storage only loses the preference
  }
}

export function removeKey(key: string): void {
  try {
    store()?.removeItem(key)
  } catch {
    // ignored, as for writes
  }
}

export function readString(key: string, fallback: string): string {
  return readRaw(key) ?? fallback
}

export function readEnum<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const value = readRaw(key)
  return value !== null && (allowed as readonly string[]).includes(value) ? (value as T) : fallback
}

/** A whole number; anything else gives the fallback. */
export function readInt(key: string, fallback: number): number {
  const value = readRaw(key)
  if (value === null || !/^-?\d+$/.test(value.trim())) return fallback
  return Number.parseInt(value, 10)
}

/** "on"/"off" flags: only `onValue` turns them on unless `defaultOn`, then only `offValue` turns them off. */
export function readFlag(key: string, onValue: string, offValue: string, defaultOn = false): boolean {
  const value = readRaw(key)
  return defaultOn ? value !== offValue : value === onValue
}

export function writeFlag(key: string, on: boolean, onValue: string, offValue: string): void {
  writeRaw(key, on ? onValue : offValue)
}

export function readJson<T>(key: string, valid: (value: unknown) => value is T, fallback: T): T {
  const raw = readRaw(key)
  if (raw === null) return fallback
  try {
    const value: unknown = JSON.parse(raw)
    return valid(value) ? value : fallback
  } catch {
    return fallback
  }
}

export function writeJson(key: string, value: unknown): void {
  writeRaw(key, JSON.stringify(value))
}

function isStringList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((v) => typeof v === 'string')
}

/** A list of texts, newest first, at most `cap` long (extra entries are dropped). */
export function readStringList(key: string, cap: number): string[] {
  return readJson(key, isStringList, []).slice(0, cap)
}

/** Puts `item` first, removing an earlier copy, and cuts the list to `cap`. */
export function pushRecent(list: readonly string[], item: string, cap: number): string[] {
  return [item, ...list.filter((v) => v !== item)].slice(0, cap)
}

export function clampWidth(pane: PaneBounds, width: number): number {
  if (!Number.isFinite(width)) return pane.default
  return Math.round(Math.min(pane.max, Math.max(pane.min, width)))
}

export function readWidth(pane: PaneBounds): number {
  const raw = readRaw(pane.key)
  if (raw === null || raw.trim() === '') return pane.default
  const value = Number(raw)
  return Number.isFinite(value) ? clampWidth(pane, value) : pane.default
}

export function writeWidth(pane: PaneBounds, width: number): number {
  const clamped = clampWidth(pane, width)
  writeRaw(pane.key, String(clamped))
  return clamped
}

export function collapsedKey(pane: PaneBounds): string {
  return `${pane.key}-collapsed`
}

export function readCollapsed(pane: PaneBounds): boolean {
  return readRaw(collapsedKey(pane)) === '1'
}

export function writeCollapsed(pane: PaneBounds, collapsed: boolean): void {
  writeRaw(collapsedKey(pane), collapsed ? '1' : '0')
}
