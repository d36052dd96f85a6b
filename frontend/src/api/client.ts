/**
 * Typed call wrappers over `window.go.internal.App` / `GoogleAPI` and the
 * shell functions of `window.runtime`. The transport that installs those
 * objects lives elsewhere; here they are only looked up at call time, so a
 * page without a back end still loads and every call rejects cleanly.
 */
import {
  appOperations,
  googleOperations,
  type AppOperations,
  type BoundObject,
  type GoogleOperations,
  type Op,
} from './operations'

type BoundFn = (...args: unknown[]) => Promise<unknown>

export interface ShellRuntime {
  EventsOnMultiple(name: string, callback: (...data: unknown[]) => void, maxCallbacks: number): (() => void) | void
  EventsOff(name: string, ...additional: string[]): void
  WindowFullscreen(): void
  WindowUnfullscreen(): void
  WindowIsFullscreen(): Promise<boolean>
  Environment(): Promise<{ platform: string; buildType?: string; arch?: string }>
  BrowserOpenURL(url: string): void
}

/** What the transport puts on the window; read through `shell()` only. */
export interface ShellGlobals {
  go?: { internal?: Partial<Record<BoundObject, Record<string, BoundFn | undefined>>> }
  runtime?: Partial<ShellRuntime>
}

function shell(): ShellGlobals {
  return (typeof window === 'undefined' ? {} : window) as unknown as ShellGlobals
}

/** The text a failing back-end call is rejected with when no back end is there. */
export const backendUnavailableText = 'the back end is unavailable'

/** True when the page runs inside a shell that installed the bound objects. */
export function backendAvailable(): boolean {
  const go = shell().go
  return typeof go === 'object' && go !== null
}

type Wrappers<T> = {
  [K in keyof T]: T[K] extends Op<infer A, infer R> ? (...args: A) => Promise<R> : never
}

function wrap<T extends object>(object: BoundObject, table: T): Wrappers<T> {
  const out: Record<string, BoundFn> = {}
  for (const name of Object.keys(table)) {
    out[name] = (...args: unknown[]) => {
      const fn = shell().go?.internal?.[object]?.[name]
      if (typeof fn !== 'function') {
        return Promise.reject(new Error(backendAvailable() ? `${name} is unavailable in this session` : backendUnavailableText))
      }
      try {
        return Promise.resolve(fn(...args))
      } catch (err) {
        return Promise.reject(err)
      }
    }
  }
  return out as Wrappers<T>
}

export const App = wrap('App', appOperations) as Wrappers<AppOperations>
export const GoogleAPI = wrap('GoogleAPI', googleOperations) as Wrappers<GoogleOperations>

/**
 * The text to show for a failed call: the error's message when non-empty, the
 * error itself when it is text, its text form, else the caller's fallback.
 */
export function errorText(err: unknown, fallback: string): string {
  let text = ''
  if (err instanceof Error || (typeof err === 'object' && err !== null && 'message' in err)) {
    const message = (err as { message?: unknown }).message
    if (typeof message === 'string') text = message
  }
  if (!text && typeof err === 'string') text = err
  if (!text && err !== null && err !== undefined && typeof err !== 'object') text = String(err)
  if (!text) return fallback
  return text === 'incorrect passphrase' ? 'Incorrect passphrase' : text
}

/** Listens to a back-end event for the life of the returned stop function. */
export function onEvent(name: string, callback: (...data: unknown[]) => void): () => void {
  const runtime = shell().runtime
  if (!runtime?.EventsOnMultiple) return () => {}
  const stop = runtime.EventsOnMultiple(name, callback, -1)
  return typeof stop === 'function' ? stop : () => runtime.EventsOff?.(name)
}

let platformPromise: Promise<string> | null = null

/** The shell's platform name ("linux", "darwin", "windows"), read once. */
export function platform(): Promise<string> {
  if (!platformPromise) {
    const env = shell().runtime?.Environment
    platformPromise = env
      ? env().then((e) => e?.platform ?? 'linux', () => 'linux')
      : Promise.resolve(navigator.userAgent.includes('Mac') ? 'darwin' : 'linux')
  }
  return platformPromise
}

/** Opens an outside link with the system handler; the web view never navigates away. */
export function openExternal(url: string): void {
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    return
  }
  if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:' && parsed.protocol !== 'mailto:') return
  shell().runtime?.BrowserOpenURL?.(parsed.href)
}

/** Numbers requests so that a result can tell whether a later one superseded it. */
export class RequestCounter {
  private latest = 0
  next(): number {
    return ++this.latest
  }
  /** The latest request's number, for work that belongs to it. */
  current(): number {
    return this.latest
  }
  isLatest(n: number): boolean {
    return n === this.latest
  }
}
