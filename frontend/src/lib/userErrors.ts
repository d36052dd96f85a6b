/**
 * Failures as a user reads them: for a back-end text written for whoever
 * runs the service (a parse error, a server's own advice, a variable to
 * set), a line saying what happened and what to do, with the back end's
 * text kept beside it as the detail. Any other text is its own line.
 */
import { isBackendError, type BackendError } from '../api/errors'

export interface ExplainedError {
  line: string
  /** The back end's text when the line replaces it; '' otherwise. */
  detail: string
}

const lines: [BackendError, string][] = [
  ['unreadableReply', 'The AI model sent an answer that could not be read. Try again; if it keeps happening, choose another model in Settings → AI.'],
  ['aiUnreachable', 'The AI server is not answering. Start it, or check its address in Settings → AI.'],
  ['embeddingsUnreachable', 'The AI server that indexes your notes is not answering. Start it, or check its address in Settings → AI.'],
  ['noGoogleClient', 'Google sign-in is not set up in this copy of the app, so a Google account cannot be connected here. The released app includes it.'],
  ['taskAppSignedOut', 'To mend this, disconnect the task app under Tasks → Connections and connect it again.'],
]

export function explainError(text: string): ExplainedError {
  for (const [kind, line] of lines) if (isBackendError(text, kind)) return { line, detail: text }
  return { line: text, detail: '' }
}
