// The embedding index as the back end answers it: semantic search and
// related notes give the hits set here, through the model fake's switch; a
// reindex counts every note as indexed and nothing pending.
import type { EmbeddingsStatus, SemanticSearchResult } from '../../api/embeddings'
import type { FakeBackend } from '../fakeBackend'
import { withModel } from './model'
import type { Answers } from './support'

/** A hit with the fields a test leaves out filled in. */
export function hit(h: Partial<SemanticSearchResult> & Pick<SemanticSearchResult, 'path' | 'name' | 'score'>): SemanticSearchResult {
  return { chunkIndex: 0, heading: '', snippet: '', startLine: 1, endLine: 1, ...h }
}

export class EmbeddingsFake {
  embeddings: EmbeddingsStatus = { indexed: 0, total: 0, pendingMigration: 0 }
  semanticHits: SemanticSearchResult[] = []
  relatedHits: SemanticSearchResult[] = []
}

export function embeddingsAnswers(b: FakeBackend): Answers {
  return {
    App: {
      AIEmbeddingsStatus: () => withModel(b, 'AIEmbeddingsStatus', [], () => b.embeddings),
      AIReindexEmbeddings: () =>
        withModel(b, 'AIReindexEmbeddings', [], () => {
          b.embeddings = { indexed: b.embeddings.total, total: b.embeddings.total, pendingMigration: 0 }
          return b.embeddings
        }),
      AISemanticSearch: (...a: unknown[]) => withModel(b, 'AISemanticSearch', a, () => b.semanticHits),
      AIRelatedNotes: (...a: unknown[]) => withModel(b, 'AIRelatedNotes', a, () => b.relatedHits),
    },
  }
}
