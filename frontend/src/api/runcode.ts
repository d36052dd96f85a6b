// The code runner.
import { op } from './op'

export const runcodeOperations = {
  RunCode: op<[language: string, code: string], string>(),
}
