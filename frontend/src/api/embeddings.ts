// Embeddings: semantic search, related notes and their index.
import { op } from './op'

export interface EmbeddingsStatus {
  indexed: number
  total: number
  /** Records waiting to be embedded again (older format, or another model's). */
  pendingMigration: number
}

/** One scored chunk of a note; `score` is the cosine similarity, 0 to 1. */
export interface SemanticSearchResult {
  path: string
  name: string
  score: number
  chunkIndex: number
  heading: string
  /** Plain text, not markup. */
  snippet: string
  startLine: number
  endLine: number
}

/** What the search and related-notes panels show of a hit. */
export type ScoredNote = Pick<SemanticSearchResult, 'path' | 'name' | 'score'> & Partial<SemanticSearchResult>

/** How far a pass over the vault is; `total` is 0 until the notes are counted. */
export interface EmbeddingsProgress {
  done: number
  total: number
}

/** The payload of the "embeddings-progress" event: repeated while a pass runs, once more when it ends. */
export interface EmbeddingsProgressEvent extends EmbeddingsProgress {
  running: boolean
}

export const embeddingsOperations = {
  AIEmbeddingsStatus: op<[], EmbeddingsStatus>(),
  AIReindexEmbeddings: op<[], EmbeddingsStatus>(),
  AISemanticSearch: op<[query: string, limit: number], SemanticSearchResult[]>(),
  AIRelatedNotes: op<[path: string, limit: number], SemanticSearchResult[]>(),
}
