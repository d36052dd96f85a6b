import type { AIConfig } from '../../../api/aisettings'
import type { DownloadProgress } from '../../../api/localtranscription'

/** The settings value that selects the server on this computer. */
export const managedEndpoint = 'local://on-device'

/** Where transcription goes with these settings, as the section names it. */
export function endpointLabel(c: AIConfig): string {
  const url = c.transcriptionBaseUrl.trim()
  if (url === managedEndpoint) return 'the model on this computer'
  if (url) return url
  return c.whisperApiKey ? 'OpenAI (https://api.openai.com/v1)' : 'nothing yet'
}

/** "42%" of a declared length, else the megabytes so far. */
export function progressLabel(p: DownloadProgress): string {
  if (p.total > 0) return `${Math.min(100, Math.floor((p.downloaded / p.total) * 100))}%`
  return `${(p.downloaded / 1e6).toFixed(1)} MB`
}

/** "148 MB", "1.6 GB". */
export function sizeLabel(bytes: number): string {
  return bytes >= 1e9 ? `${(bytes / 1e9).toFixed(1)} GB` : `${Math.round(bytes / 1e6)} MB`
}
