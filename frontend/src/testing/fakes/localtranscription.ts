// The managed speech-to-text server as this platform answers by default: no
// build published, nothing installed. A test may publish one (`platform`,
// `localModels`) and download or start it.
import type { LocalTranscriptionModel, LocalTranscriptionStatus } from '../../api/localtranscription'
import type { FakeBackend } from '../fakeBackend'
import type { Answers } from './support'

export class LocalTranscriptionFake {
  localStatus: LocalTranscriptionStatus = {
    platformSupported: false,
    platform: 'linux/amd64',
    binaryInstalled: false,
    model: 'base',
    modelInstalled: false,
    running: false,
    baseUrl: '',
  }
  /** The models with a pinned digest. */
  localModels: LocalTranscriptionModel[] = []
  /** The installed model files, by size. */
  localInstalled = new Set<string>()
}

const knownModels = ['base', 'small', 'large-v3-turbo']

export function localtranscriptionAnswers(b: FakeBackend): Answers {
  const s = () => b.localStatus
  const download = (event: string, bytes: number) => {
    for (const done of [bytes / 2, bytes]) b.emit(event, { downloaded: done, total: bytes })
  }
  return {
    App: {
      LocalTranscriptionModels: () => b.localModels,
      LocalTranscriptionStatus: () => ({ ...s(), modelInstalled: b.localInstalled.has(s().model) }),
      LocalTranscriptionSetModel: (size: string) => {
        if (!knownModels.includes(size)) throw new Error(`unknown transcription model "${size}"`)
        s().model = size
        return null
      },
      LocalTranscriptionInstallModel: (size: string) => {
        const m = b.localModels.find((x) => x.size === size)
        if (!m) throw new Error(`${size}.bin: no pinned checksum for this asset yet`)
        download('localtranscription:model-progress', m.approxBytes)
        b.localInstalled.add(size)
        return null
      },
      LocalTranscriptionInstallBinary: () => {
        if (!s().platformSupported) {
          throw new Error(`local transcription isn't available on ${s().platform} yet -- the managed whisper-server build hasn't been published for this platform`)
        }
        download('localtranscription:binary-progress', 4_000_000)
        s().binaryInstalled = true
        return null
      },
      LocalTranscriptionStart: () => {
        if (!s().binaryInstalled) throw new Error("the local transcription server isn't installed yet")
        if (!b.localInstalled.has(s().model)) throw new Error(`the "${s().model}" model isn't downloaded yet`)
        Object.assign(s(), { running: true, baseUrl: 'http://127.0.0.1:49152/token/v1' })
        b.aiConfig = { ...b.aiConfig, transcriptionBaseUrl: 'local://on-device', transcriptionModel: '' }
        return s().baseUrl
      },
      LocalTranscriptionStop: () => {
        Object.assign(s(), { running: false, baseUrl: '' })
        return null
      },
    },
  }
}
