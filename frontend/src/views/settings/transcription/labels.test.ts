import { describe, expect, test } from 'vitest'
import { defaultConfig } from '../ai/config'
import { endpointLabel, progressLabel, sizeLabel } from './labels'

describe('transcription labels', () => {
  test.each([
    [{ transcriptionBaseUrl: ' local://on-device ' }, 'the model on this computer'],
    [{ transcriptionBaseUrl: 'https://speech.example.com/v1' }, 'https://speech.example.com/v1'],
    [{ whisperApiKey: '********' }, 'OpenAI (https://api.openai.com/v1)'],
    [{}, 'nothing yet'],
  ])('endpoint of %o', (change, want) => {
    expect(endpointLabel({ ...defaultConfig, ...change })).toBe(want)
  })

  test('progress and sizes', () => {
    expect(progressLabel({ downloaded: 50, total: 200 })).toBe('25%')
    expect(progressLabel({ downloaded: 250, total: 200 })).toBe('100%')
    expect(progressLabel({ downloaded: 2_500_000, total: -1 })).toBe('2.5 MB')
    expect(sizeLabel(148_000_000)).toBe('148 MB')
    expect(sizeLabel(1_600_000_000)).toBe('1.6 GB')
  })
})
