import { describe, expect, it, vi } from 'vitest'
import { installBridge, type BridgeGlobals } from './index'
import { testHostToken, type BridgeWindow, type EventHandler } from './transport'

const loc = (href: string) => {
  const u = new URL(href)
  return { protocol: u.protocol, hostname: u.hostname, search: u.search, origin: u.origin }
}

describe('testHostToken', () => {
  it.each([
    ['http://127.0.0.1:4000/?token=0123456789abcdef0123456789abcdef', '0123456789abcdef0123456789abcdef'],
    ['http://127.0.0.1:4000/?token=0123456789ABCDEF', null],
    ['http://127.0.0.1:4000/?token=short', null],
    ['http://127.0.0.1:4000/', null],
    ['http://localhost:4000/?token=0123456789abcdef', null],
    ['https://127.0.0.1:4000/?token=0123456789abcdef', null],
    ['http://example.org/?token=0123456789abcdef', null],
    ['zedizedu://app/?token=0123456789abcdef', null],
  ])('%s', (href, want) => {
    expect(testHostToken(loc(href))).toBe(want)
  })
})

function nativeWindow() {
  let listener: EventHandler | null = null
  const call = vi.fn(async (o: string, m: string, a: unknown[]) => {
    if (m === 'Fail') throw 'vault is locked'
    return { o, m, a }
  })
  const win: BridgeWindow & BridgeGlobals = {
    location: loc('zedizedu://app/'),
    __zzNative: {
      names: { App: ['ReadFile', 'Fail'], GoogleAPI: ['GoogleAuthStatus'] },
      call,
      listen: (fn) => {
        listener = fn
      },
    },
  }
  return { win, call, emit: (n: string, a: unknown[]) => listener?.(n, a) }
}

describe('installBridge', () => {
  it('installs nothing without a transport', () => {
    const win: BridgeWindow & BridgeGlobals = { location: loc('http://example.org/') }
    expect(installBridge(win)).toBeNull()
    expect(win.go).toBeUndefined()
    expect(win.runtime).toBeUndefined()
  })

  it('gives one function per bound name over the native transport', async () => {
    const { win, call } = nativeWindow()
    expect(installBridge(win)?.kind).toBe('native')
    expect(Object.keys(win.go!.internal.App)).toEqual(['ReadFile', 'Fail'])
    expect(Object.keys(win.go!.internal.GoogleAPI)).toEqual(['GoogleAuthStatus'])
    await expect(win.go!.internal.App.ReadFile!('a.md', 2)).resolves.toEqual({ o: 'App', m: 'ReadFile', a: ['a.md', 2] })
    await expect(win.go!.internal.App.Fail!()).rejects.toBe('vault is locked')
    win.runtime!.BrowserOpenURL('https://example.org')
    expect(call).toHaveBeenLastCalledWith('runtime', 'BrowserOpenURL', ['https://example.org'])
  })

  it('delivers events to listeners until they are switched off', () => {
    const { win, emit } = nativeWindow()
    installBridge(win)
    const rt = win.runtime!
    const all: unknown[] = []
    const once: unknown[] = []
    const other: unknown[] = []
    const off = rt.EventsOnMultiple('digest-updated', (...a) => all.push(a), -1)
    rt.EventsOnMultiple('digest-updated', (...a) => once.push(a), 1)
    rt.EventsOnMultiple('scheduler-error', (p) => other.push(p), -1)
    emit('digest-updated', [1, 'x'])
    emit('digest-updated', [2])
    emit('unrelated', [3])
    expect(all).toEqual([[1, 'x'], [2]])
    expect(once).toEqual([[1, 'x']])
    off()
    emit('digest-updated', [4])
    expect(all).toHaveLength(2)
    emit('scheduler-error', [{ job: 'j' }])
    rt.EventsOff('scheduler-error')
    emit('scheduler-error', [{ job: 'k' }])
    expect(other).toEqual([{ job: 'j' }])
  })
})
