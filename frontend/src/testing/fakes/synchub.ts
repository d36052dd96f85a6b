// STAND-IN(synchub): the sync hub did not start.
import { synchubOperations } from '../../api/synchub'
import { unavailable, type Answers } from './support'

export function synchubAnswers(): Answers {
  return { App: unavailable(Object.keys(synchubOperations)) }
}
