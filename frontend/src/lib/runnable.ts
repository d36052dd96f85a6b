/** Languages whose fenced blocks offer Run code. */
const runnable = new Set([
  'python', 'py', 'go', 'bash', 'sh', 'javascript', 'js', 'node', 'typescript', 'ts', 'rust', 'rs',
  'c', 'cpp', 'c++', 'cxx', 'java', 'ruby', 'rb', 'php', 'perl', 'pl', 'r',
])

export function canRunLanguage(language: string): boolean {
  return runnable.has(language.trim().toLowerCase())
}

const errorPrefixes = ['Compilation error:', 'Execution not supported', 'Could not find', 'Failed to']

/** Output that the runner gave in place of the program's own. */
export function isRunError(output: string): boolean {
  return errorPrefixes.some((p) => output.startsWith(p))
}
