// The web clipper.
import { op } from './op'

export const clipperOperations = {
  ClipperStatus: op<[], Record<string, unknown> | null>(),
  ClipperGeneratePairingCode: op<[], Record<string, unknown> | null>(),
}
