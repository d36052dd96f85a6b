// The daily digest: the last saved digest in `digest`, made by
// DigestGenerate from `nextDigest` when that is set.
import type { Digest } from '../../api/digest'
import type { FakeBackend } from '../fakeBackend'
import type { Answers } from './support'

export class DigestFake {
  digest: Digest | null = null
  nextDigest: Digest | null = null
}

const emptyDigest = (): Digest => ({
  generatedAt: '', date: '', firstRun: false, tasks: null, events: null, changedNotes: null, followUps: null, sourceNotes: null,
})

export function digestAnswers(b: FakeBackend): Answers {
  return {
    App: {
      DigestGet: () => b.digest ?? emptyDigest(),
      DigestGenerate: () => {
        if (!b.nextDigest) throw new Error('no vault is open')
        b.digest = b.nextDigest
        b.emit('digest-updated')
        return b.digest
      },
      DigestExportToDailyDoc: () => {
        if (!b.digest?.generatedAt) throw new Error('no digest has been generated yet')
        return { id: 'daily-doc', title: '_Daily', webViewLink: 'https://docs.google.com/document/d/daily-doc/edit' }
      },
    },
  }
}
