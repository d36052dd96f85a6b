// STAND-IN(tasksync): no task app is connected.
import { tasksyncOperations } from '../../api/tasksync'
import { unavailable, type Answers } from './support'

export function tasksyncAnswers(): Answers {
  return { App: unavailable(Object.keys(tasksyncOperations)) }
}
