// STAND-IN(aisettings): no AI connection is set up.
import { aisettingsOperations } from '../../api/aisettings'
import { unavailable, type Answers } from './support'

export function aisettingsAnswers(): Answers {
  return { App: { ...unavailable(Object.keys(aisettingsOperations)), AIGetConfig: () => '{}' } }
}
