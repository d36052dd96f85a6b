// STAND-IN(clipper): no web clipper.
import { clipperOperations } from '../../api/clipper'
import { unavailable, type Answers } from './support'

export function clipperAnswers(): Answers {
  return { App: unavailable(Object.keys(clipperOperations)) }
}
