// Speech to text of recordings.
import { op } from './op'

export const transcriptionOperations = {
  TranscribeAudio: op<[audioBase64: string, fileName: string, contentType: string, prompt: string], string>(),
  TranscribeAudioFile: op<[recordingPath: string, prompt: string], string>(),
}
