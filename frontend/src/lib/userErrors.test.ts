import { describe, expect, it } from 'vitest'
import { explainError } from './userErrors'
import { useToastStore } from '../stores/toast'
import { createPinia, setActivePinia } from 'pinia'

describe('failures as a user reads them', () => {
  it.each<[string, string, RegExp]>([
    ['an unreadable model reply', 'failed to parse response: invalid JSON: [json.exception.parse_error.101] parse error at line 1', /could not be read.*Settings → AI/],
    ['a stopped model server', 'AI service unreachable at http://127.0.0.1:9/v1.\n\nMake sure Ollama is running (ollama serve) or check your provider URL.\nError: connection refused', /not answering.*Settings → AI/],
    ['a build without a Google client', 'no Google OAuth client configured: set GOOGLE_OAUTH_CLIENT_ID and GOOGLE_OAUTH_CLIENT_SECRET (create these in Google Cloud Console first)', /Google sign-in is not set up/],
    ['a revoked Todoist token', 'todoist token expired or revoked; reconnect in Settings', /Tasks → Connections/],
  ])('%s: a line to act on, the text kept as the detail', (_case, text, line) => {
    const got = explainError(text)
    expect(got.line).toMatch(line)
    expect(got.detail).toBe(text)
  })

  it('leaves any other text as its own line', () => {
    expect(explainError('Could not save the note')).toEqual({ line: 'Could not save the note', detail: '' })
  })

  it('gives an error toast the line and keeps the text beside it', () => {
    setActivePinia(createPinia())
    const toast = useToastStore()
    toast.error('todoist token expired or revoked; reconnect in Settings')
    toast.success('reconnect in Settings')
    expect(toast.toasts.map((t) => [t.message.startsWith('To mend this'), t.detail])).toEqual([
      [true, 'todoist token expired or revoked; reconnect in Settings'],
      [false, undefined],
    ])
  })
})
