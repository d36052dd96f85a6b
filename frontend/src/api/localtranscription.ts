// The managed speech-to-text server on this computer: its models, program,
// start and stop. Downloads report progress through the events
// "localtranscription:model-progress" and "localtranscription:binary-progress".
import { op } from './op'

export interface LocalTranscriptionModel {
  size: string
  fileName: string
  label: string
  approxBytes: number
  description: string
}

export interface LocalTranscriptionStatus {
  /** A build of the server is published and pinned for this platform. */
  platformSupported: boolean
  /** "darwin/arm64", "linux/amd64", … */
  platform: string
  /** Present and matching its pinned digest. */
  binaryInstalled: boolean
  model: string
  modelInstalled: boolean
  running: boolean
  /** The running server's address, else "". */
  baseUrl: string
}

/** The payload of a progress event: bytes so far, and the declared length or -1. */
export interface DownloadProgress {
  downloaded: number
  total: number
}

export const localtranscriptionOperations = {
  LocalTranscriptionModels: op<[], LocalTranscriptionModel[]>(),
  LocalTranscriptionStatus: op<[], LocalTranscriptionStatus>(),
  LocalTranscriptionSetModel: op<[size: string], null>(),
  LocalTranscriptionInstallModel: op<[size: string], null>(),
  LocalTranscriptionInstallBinary: op<[], null>(),
  LocalTranscriptionStart: op<[], string>(),
  LocalTranscriptionStop: op<[], null>(),
}
