// The app version and its updates.
import { op } from './op'

/** A check for a newer release (`CheckForAppUpdate`). */
export interface UpdateInfo {
  currentVersion: string
  latestVersion: string
  updateAvailable: boolean
  downloadUrl: string
  releasePageUrl: string
  sha256: string
  publishedAt: string
  majorUpdate: boolean
  canInstallInPlace: boolean
  installBlockedReason: string
}

export interface UpdateDownloadResult {
  version: string
  stagedPath: string
  sha256: string
}

export interface InstallResult {
  version: string
  target: string
  restarting: boolean
}

export const updaterOperations = {
  GetAppVersion: op<[], string>(),
  CheckForAppUpdate: op<[], UpdateInfo>(),
  DownloadAppUpdate: op<[], UpdateDownloadResult>(),
  InstallAppUpdate: op<[], InstallResult>(),
}
