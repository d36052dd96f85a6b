// The web clipper, answered as the back end does: the server listens while
// the "webClipper" switch is on, a pairing code needs the switch, and
// switching off forgets every paired browser.
import type { ClipperPairedBrowser, ClipperStatus } from '../../api/clipper'
import type { FakeBackend } from '../fakeBackend'
import type { Answers } from './support'

const off = 'this integration is turned off (Settings → Integrations)'
const rfc3339 = (ms: number) => new Date(ms).toISOString().replace(/\.\d+Z$/, 'Z')

export class ClipperFake {
  /** The port the server binds once it starts. */
  clipperPort = 47800
  /** Every port of the range is taken: the server cannot start. */
  clipperPortsTaken = false
  clipperRunning = false
  clipperCode: { code: string; expiresAt: number } | null = null
  clipperBrowsers: ClipperPairedBrowser[] = []
}

/** What saving the integration switches does to the clipper (settings.ts calls it after every save). */
export function applyWebClipperState(b: FakeBackend, enabled: boolean): void {
  if (enabled) {
    if (!b.clipperPortsTaken) b.clipperRunning = true
    return
  }
  b.clipperRunning = false
  b.clipperCode = null
  b.clipperBrowsers = []
}

export function clipperAnswers(b: FakeBackend): Answers {
  const enabled = () => b.integrations.webClipper?.enabled === true
  const bindError = 'failed to bind loopback port in range 47800-47809: address already in use'
  const start = () => {
    if (!b.clipperPortsTaken) b.clipperRunning = true
    return b.clipperRunning
  }
  const liveCode = () => {
    if (b.clipperCode && b.clipperCode.expiresAt <= Date.now()) b.clipperCode = null
    return b.clipperCode
  }
  return {
    App: {
      ClipperStatus: (): ClipperStatus => {
        if (enabled() && !b.clipperRunning) start()
        const code = liveCode()
        return {
          port: b.clipperRunning ? b.clipperPort : 0,
          running: b.clipperRunning,
          pairingCode: code?.code ?? '',
          pairingExpiresAt: code ? rfc3339(code.expiresAt) : '',
          pairedBrowsers: b.clipperBrowsers.map((p) => ({ ...p })),
        }
      },
      ClipperGeneratePairingCode: () => {
        if (!enabled()) throw new Error(off)
        if (!b.clipperRunning && !start()) throw new Error(bindError)
        const code = String(Math.floor(Math.random() * 1_000_000)).padStart(6, '0')
        b.clipperCode = { code, expiresAt: Math.floor(Date.now() / 1000) * 1000 + 120_000 }
        return { code, expiresAt: rfc3339(b.clipperCode.expiresAt) }
      },
      ClipperRevokeToken: (id: string) => {
        const at = b.clipperBrowsers.findIndex((p) => p.id === id)
        if (!id || at < 0) throw new Error('clipper token not found')
        b.clipperBrowsers.splice(at, 1)
        return null
      },
      ClipperOpenSafariExtensions: () => null,
    },
  }
}
