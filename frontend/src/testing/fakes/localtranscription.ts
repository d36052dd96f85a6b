// STAND-IN(localtranscription): no transcription on this machine.
import { localtranscriptionOperations } from '../../api/localtranscription'
import { unavailable, type Answers } from './support'

export function localtranscriptionAnswers(): Answers {
  return { App: unavailable(Object.keys(localtranscriptionOperations)) }
}
