import { errorText } from './client'

/**
 * The back end's error texts that the UI tells apart from other failures.
 * Each `text` is part of a back-end text: a sentinel's (`sentinel`, declared
 * in `file`), a literal error text in `file`, or a system error's (`errno`).
 * e2e/errors.check.mjs fails when the back end no longer says it.
 */
export const backendErrors = {
  vaultLocked: { text: 'vault is locked', sentinel: 'ErrVaultLocked', file: 'internal/vault/note_errors.h' },
  noteChanged: {
    text: 'the note changed since it was read',
    sentinel: 'ErrNoteChangedOnDisk',
    file: 'internal/vault/frontmatter.h',
  },
  noSuchFile: { text: 'no such file or directory', errno: 'ENOENT' },
  emailProofWanted: {
    text: 'email verification required',
    sentinel: 'errEmailVerificationRequired',
    file: 'internal/app/account/gateway.h',
  },
  serviceUnavailable: { text: ' is unavailable in this session', file: 'internal/app/google/services.h' },
  encryptedNotForAI: { text: 'encrypted notes are excluded from AI features', file: 'internal/app/embeddings/retrieval.cpp' },
  healthNotForAI: { text: 'health notes are excluded from AI features', file: 'internal/app/embeddings/retrieval.cpp' },
  excludedFromAI: {
    text: 'this note is excluded from AI features by your Permissions & Privacy settings',
    file: 'internal/app/embeddings/retrieval.cpp',
  },
  indexBuilding: { text: 'answers will use them when it is done', file: 'internal/app/embeddings/retrieval.cpp' },
  nothingToRelate: {
    text: 'this note has no content to find related notes for',
    file: 'internal/app/embeddings/retrieval.cpp',
  },
  unreadableReply: { text: 'failed to parse response', file: 'internal/llm/wire.cpp' },
  aiUnreachable: { text: 'AI service unreachable at', file: 'internal/llm/client.cpp' },
  embeddingsUnreachable: { text: 'embedding service unreachable at', file: 'internal/llm/local.cpp' },
  noGoogleClient: { text: 'no Google OAuth client configured', file: 'internal/googleauth/googleauth.cpp' },
  taskAppSignedOut: { text: 'reconnect in Settings', file: 'internal/tasksync/engine.cpp' },
} as const

export type BackendError = keyof typeof backendErrors

/** Whether a failure's text holds one of the back end's texts (letter case aside: system texts vary in it). */
export function isBackendError(err: unknown, ...kinds: BackendError[]): boolean {
  const text = errorText(err, '').toLowerCase()
  return kinds.some((k) => text.includes(backendErrors[k].text.toLowerCase()))
}
