// STAND-IN(embeddings): semantic search and related notes answer the hits
// set here, through the model fake's switch.
import type { ScoredNote } from '../../api/embeddings'
import type { FakeBackend } from '../fakeBackend'
import { withModel } from './model'
import type { Answers } from './support'

export class EmbeddingsFake {
  embeddings = { indexed: 0, total: 0, pendingMigration: false }
  semanticHits: ScoredNote[] = []
  relatedHits: ScoredNote[] = []
}

export function embeddingsAnswers(b: FakeBackend): Answers {
  return {
    App: {
      AIEmbeddingsStatus: () => withModel(b, 'AIEmbeddingsStatus', [], () => b.embeddings),
      AIReindexEmbeddings: () => withModel(b, 'AIReindexEmbeddings', [], () => null),
      AISemanticSearch: (...a: unknown[]) => withModel(b, 'AISemanticSearch', a, () => b.semanticHits),
      AIRelatedNotes: (...a: unknown[]) => withModel(b, 'AIRelatedNotes', a, () => b.relatedHits),
    },
  }
}
