// Transcription: what a recording or held audio is heard as (`transcript`),
// or, while none is set, the back end's answer without an endpoint.
import type { FakeBackend } from '../fakeBackend'
import type { Answers } from './support'

export class TranscriptionFake {
  /** What every transcription hears; none: no endpoint is set up. */
  transcript: string | null = null
}

const noProvider = 'transcription: no provider configured (set a transcription API key, or a custom transcription URL for a local server)'

export function transcriptionAnswers(b: FakeBackend): Answers {
  const heard = () => {
    if (b.transcript === null) throw new Error(noProvider)
    return b.transcript
  }
  return { App: { TranscribeAudio: heard, TranscribeAudioFile: heard } }
}
