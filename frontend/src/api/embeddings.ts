// Embeddings: semantic search, related notes and their index.
import { op } from './op'

export interface EmbeddingsStatus {
  indexed: number
  total: number
  pendingMigration: boolean
}

/** A hit of the semantic search or of the related notes; `score` is 0 to 1. */
export interface ScoredNote {
  path: string
  name: string
  score: number
}

export const embeddingsOperations = {
  AIEmbeddingsStatus: op<[], EmbeddingsStatus>(),
  AIReindexEmbeddings: op<[], null>(),
  AISemanticSearch: op<[query: string, limit: number], ScoredNote[] | null>(),
  AIRelatedNotes: op<[path: string, limit: number], ScoredNote[] | null>(),
}
