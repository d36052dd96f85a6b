// The code runner: Python's print of a literal, and the back end's answer
// for a language it does not run.
import type { Answers } from './support'

export function runcodeAnswers(): Answers {
  return {
    App: {
      RunCode: (language: string, code: string) =>
        language === 'python' && code.includes('print(') ? `${code.replace(/^.*print\((['"])(.*)\1\).*$/s, '$2')}\n` : `Execution not supported for ${language}`,
    },
  }
}
