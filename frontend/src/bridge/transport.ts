// How the page reaches the back end. The native window injects
// `window.__zzNative` into the top frame; the test host gives the page its
// token in the address; otherwise there is no back end at all.

export type EventHandler = (name: string, args: unknown[]) => void

export interface Transport {
  kind: 'native' | 'http'
  // Operation names of each bound object ("App", "GoogleAPI").
  names: Record<string, string[]>
  call(object: string, method: string, args: unknown[]): Promise<unknown>
  listen(handler: EventHandler): void
}

interface NativeBridge {
  names: Record<string, string[]>
  call(object: string, method: string, args: unknown[]): Promise<unknown>
  listen(handler: EventHandler): void
}

interface Envelope {
  ok: boolean
  r?: unknown
  e?: string
}

export interface BridgeWindow {
  location: { protocol: string; hostname: string; search: string; origin: string }
  __zzNative?: NativeBridge
}

const TOKEN_PATTERN = /^[0-9a-f]{16,128}$/

// The test host's token, taken from the page address only when the page is
// served over plain HTTP from the loopback address.
export function testHostToken(loc: BridgeWindow['location']): string | null {
  if (loc.protocol !== 'http:' || loc.hostname !== '127.0.0.1') return null
  const token = new URLSearchParams(loc.search).get('token')
  return token && TOKEN_PATTERN.test(token) ? token : null
}

function settle(env: Envelope): unknown {
  if (env.ok) return env.r
  throw env.e ?? 'unknown error'
}

export function httpTransport(origin: string, token: string): Transport | null {
  // Synchronous on purpose: window.go must exist before the app's first
  // store asks for it.
  const xhr = new XMLHttpRequest()
  xhr.open('GET', `${origin}/__bridge/names?token=${encodeURIComponent(token)}`, false)
  try {
    xhr.send()
  } catch {
    return null
  }
  if (xhr.status !== 200) return null
  const names = JSON.parse(xhr.responseText) as Record<string, string[]>
  return {
    kind: 'http',
    names,
    async call(o, m, a) {
      const resp = await fetch(`${origin}/__bridge/call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': token },
        body: JSON.stringify({ o, m, a }),
      })
      if (resp.status !== 200) throw `bridge call failed with status ${resp.status}`
      return settle((await resp.json()) as Envelope)
    },
    listen(handler) {
      const source = new EventSource(`${origin}/__bridge/events?token=${encodeURIComponent(token)}`)
      source.onmessage = (ev) => {
        const d = JSON.parse(ev.data) as { n: string; a: unknown[] }
        handler(d.n, Array.isArray(d.a) ? d.a : [])
      }
    },
  }
}

export function chooseTransport(win: BridgeWindow): Transport | null {
  const native = win.__zzNative
  if (native && typeof native.call === 'function') {
    return {
      kind: 'native',
      names: native.names,
      call: (o, m, a) => native.call(o, m, a),
      listen: (h) => native.listen(h),
    }
  }
  const token = testHostToken(win.location)
  if (token) return httpTransport(win.location.origin, token)
  return null
}
