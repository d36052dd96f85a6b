// The page's bridge to the back end: window.go.internal.App and .GoogleAPI
// (one function per bound operation) and window.runtime (events, window and
// system functions), over whichever transport the page has.
import { chooseTransport, type BridgeWindow, type Transport } from './transport'

export type Callback = (...args: unknown[]) => void

export interface Runtime {
  EventsOnMultiple(name: string, callback: Callback, maxCallbacks: number): () => void
  EventsOff(name: string, ...additionalNames: string[]): void
  WindowFullscreen(): void
  WindowUnfullscreen(): void
  WindowIsFullscreen(): Promise<boolean>
  Environment(): Promise<{ buildType: string; platform: string; arch: string }>
  BrowserOpenURL(url: string): void
}

type Operations = Record<string, (...args: unknown[]) => Promise<unknown>>

export interface BridgeGlobals {
  go?: { internal: { App: Operations; GoogleAPI: Operations } }
  runtime?: Runtime
}

interface Listener {
  callback: Callback
  remaining: number // < 0: unlimited
}

export function buildRuntime(transport: Transport): Runtime {
  const listeners = new Map<string, Listener[]>()
  transport.listen((name, args) => {
    const list = listeners.get(name)
    if (!list) return
    for (const l of [...list]) {
      if (l.remaining > 0 && --l.remaining === 0) list.splice(list.indexOf(l), 1)
      l.callback(...args)
    }
    if (list.length === 0) listeners.delete(name)
  })
  const fire = (m: string, a: unknown[] = []) => {
    transport.call('runtime', m, a).catch(() => {})
  }
  let environment: ReturnType<Runtime['Environment']> | null = null
  return {
    EventsOnMultiple(name, callback, maxCallbacks) {
      const l: Listener = { callback, remaining: maxCallbacks > 0 ? maxCallbacks : -1 }
      const list = listeners.get(name) ?? []
      list.push(l)
      listeners.set(name, list)
      return () => {
        const cur = listeners.get(name)
        if (!cur) return
        const i = cur.indexOf(l)
        if (i >= 0) cur.splice(i, 1)
        if (cur.length === 0) listeners.delete(name)
      }
    },
    EventsOff(name, ...additionalNames) {
      for (const n of [name, ...additionalNames]) listeners.delete(n)
    },
    WindowFullscreen: () => fire('WindowFullscreen'),
    WindowUnfullscreen: () => fire('WindowUnfullscreen'),
    WindowIsFullscreen: () => transport.call('runtime', 'WindowIsFullscreen', []) as Promise<boolean>,
    Environment() {
      environment ??= transport.call('runtime', 'Environment', []) as ReturnType<Runtime['Environment']>
      return environment
    },
    BrowserOpenURL: (url) => fire('BrowserOpenURL', [url]),
  }
}

function operations(transport: Transport, object: string): Operations {
  const ops: Operations = {}
  for (const name of transport.names[object] ?? []) {
    ops[name] = (...args: unknown[]) => transport.call(object, name, args)
  }
  return Object.freeze(ops)
}

// Installs window.go and window.runtime; without a transport nothing is
// installed and the UI treats the back end as unavailable.
export function installBridge(win: BridgeWindow & BridgeGlobals): Transport | null {
  const transport = chooseTransport(win)
  if (!transport) return null
  win.go = { internal: { App: operations(transport, 'App'), GoogleAPI: operations(transport, 'GoogleAPI') } }
  win.runtime = buildRuntime(transport)
  return transport
}

declare global {
  interface Window extends BridgeGlobals {}
}
