// STAND-IN(transcription): a recording is heard as `transcript` once set.
import { transcriptionOperations } from '../../api/transcription'
import type { FakeBackend } from '../fakeBackend'
import { unavailable, type Answers } from './support'

export class TranscriptionFake {
  /** What `TranscribeAudio` hears; none when transcription is unavailable. */
  transcript: string | null = null
}

export function transcriptionAnswers(b: FakeBackend): Answers {
  return {
    App: {
      ...unavailable(Object.keys(transcriptionOperations)),
      TranscribeAudio: () => {
        if (b.transcript === null) throw new Error('transcription is unavailable in this session')
        return b.transcript
      },
    },
  }
}
