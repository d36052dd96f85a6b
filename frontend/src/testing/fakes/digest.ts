// STAND-IN(digest): the daily digest answers once `digest` is set.
import { digestOperations, type Digest } from '../../api/digest'
import type { FakeBackend } from '../fakeBackend'
import { unavailable, type Answers } from './support'

export class DigestFake {
  digest: Digest | null = null
}

export function digestAnswers(b: FakeBackend): Answers {
  return {
    App: {
      ...unavailable(Object.keys(digestOperations)),
      DigestGet: () => {
        if (!b.digest) throw new Error('DigestGet is unavailable in this session')
        return b.digest
      },
    },
  }
}
