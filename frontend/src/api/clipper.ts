// The web clipper: its loopback server's state, pairing and the paired browsers.
import { op } from './op'

/** One paired browser extension; times are RFC 3339 in UTC, lastUsedAt empty before its first call. */
export interface ClipperPairedBrowser {
  id: string
  browser: string
  createdAt: string
  lastUsedAt: string
}

export interface ClipperStatus {
  /** 0 while the server does not listen. */
  port: number
  running: boolean
  /** The live pairing code; empty when there is none. */
  pairingCode: string
  /** RFC 3339 in UTC; empty without a code. */
  pairingExpiresAt: string
  /** In pairing order. */
  pairedBrowsers: ClipperPairedBrowser[]
}

export interface ClipperPairingCode {
  /** Six digits, good for one pairing. */
  code: string
  expiresAt: string
}

export const clipperOperations = {
  ClipperStatus: op<[], ClipperStatus>(),
  ClipperGeneratePairingCode: op<[], ClipperPairingCode>(),
  ClipperRevokeToken: op<[id: string], null>(),
  /** Safari's extension settings; does nothing outside macOS. */
  ClipperOpenSafariExtensions: op<[], null>(),
}
