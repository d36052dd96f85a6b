// Folder bridges: pairs of a vault folder and a cloud folder.
import { op } from './op'

/** A progress record of a cloud-folder pairing. */
export interface DrivePairProgress {
  pairId: string
  stage: string
  total: number
  done: number
}

export const folderbridgesOperations = {
  SyncHubListDrivePairs: op<[], Record<string, unknown>[] | null>(),
  SyncHubRunDrivePairSync: op<[pairId: string], unknown>(),
}
