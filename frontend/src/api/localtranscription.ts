// Transcription on this machine.
import { op } from './op'

export const localtranscriptionOperations = {
  LocalTranscriptionStatus: op<[], Record<string, unknown> | null>(),
}
