// STAND-IN(folderbridges): no folder pairs.
import { folderbridgesOperations } from '../../api/folderbridges'
import { unavailable, type Answers } from './support'

export function folderbridgesAnswers(): Answers {
  return { App: unavailable(Object.keys(folderbridgesOperations)) }
}
