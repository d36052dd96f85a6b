// The panels of a settings section and which operations fill them. A panel
// calls its operation once when it mounts; a failed call shows the back
// end's text unchanged.

export type Account = 'google' | ''

export interface Panel {
  title: string
  object: 'App' | 'GoogleAPI'
  op: string
  args?: unknown[]
  /** Shown when the call succeeds with nothing in it. */
  empty: string
  /** Lists only the visible folders of a listing. */
  folders?: boolean
  /** A missing folder means nothing to list rather than a failure. */
  missingIsEmpty?: boolean
  /** The panel needs this account connected; otherwise it offers to connect. */
  account?: Account
}

/** Stands for the open vault's folder in panel arguments. */
export const vaultToken = '{vault}'

export function resolveArgs(args: unknown[] | undefined, vault: string): unknown[] {
  return (args ?? []).map((a) => (typeof a === 'string' && a.startsWith(vaultToken) ? vault + a.slice(vaultToken.length) : a))
}

/** A short line for each item of a result, for lists in the panels. */
export function describeItem(item: unknown): string {
  if (typeof item === 'string') return item
  if (item && typeof item === 'object') {
    const o = item as Record<string, unknown>
    const name = o.title ?? o.name ?? o.tag ?? o.summary ?? o.path
    const count = typeof o.count === 'number' ? ` (${o.count})` : ''
    if (typeof name === 'string') return name + count
  }
  return JSON.stringify(item)
}

/** The visible folders of a listing result. */
export function foldersOf(result: unknown): unknown[] {
  if (!Array.isArray(result)) return []
  return result.filter((e) => e && typeof e === 'object' && (e as { isDir?: boolean }).isDir && !String((e as { name?: string }).name).startsWith('.'))
}
