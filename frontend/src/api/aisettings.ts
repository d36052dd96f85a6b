// The AI connections: which provider and model the AI features use.
import { op } from './op'

export const aisettingsOperations = {
  AIGetConfig: op<[], string>(),
  AISetConfig: op<[config: string], null>(),
}
