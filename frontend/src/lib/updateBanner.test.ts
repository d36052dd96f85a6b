import { describe, expect, it } from 'vitest'
import type { UpdateInfo } from '../api/operations'
import { actionLabel, bannerVisible, downloadPage, fallbackDownloadPage, shouldDownload, type UpdatePhase } from './updateBanner'

const info = (over: Partial<UpdateInfo> = {}): UpdateInfo => ({
  currentVersion: 'v1.2.0',
  latestVersion: 'v1.3.0',
  updateAvailable: true,
  downloadUrl: 'https://downloads.zarovarazuvu.app/v1.3.0/app.tar.gz',
  releasePageUrl: 'https://zarovarazuvu.app/download',
  sha256: 'ab',
  publishedAt: '2026-12-01',
  majorUpdate: false,
  canInstallInPlace: true,
  installBlockedReason: '',
  ...over,
})

describe('update banner', () => {
  it.each([
    ['a newer release', info(), '', true],
    ['that version dismissed', info(), 'v1.3.0', false],
    ['an older version dismissed', info(), 'v1.2.5', true],
    ['nothing newer', info({ updateAvailable: false }), '', false],
    ['no check yet', null, '', false],
  ] as const)('visible: %s', (_n, i, dismissed, want) => expect(bannerVisible(i, dismissed)).toBe(want))

  it.each([
    ['on, found', info(), true, 'found', true],
    ['off', info(), false, 'found', false],
    ['already staged', info(), true, 'staged', false],
    ['already downloading', info(), true, 'downloading', false],
    ['cannot install in place', info({ canInstallInPlace: false }), true, 'found', false],
  ] as const)('downloads by itself: %s', (_n, i, auto, phase, want) => expect(shouldDownload(i, auto, phase as UpdatePhase)).toBe(want))

  it('labels every phase with its text', () => {
    const phases: UpdatePhase[] = ['found', 'downloading', 'staged', 'installing', 'restarting']
    expect(phases.map(actionLabel)).toEqual(['Update and restart', 'Downloading…', 'Restart to update', 'Installing…', 'Restarting…'])
  })

  it.each([
    ['https://zarovarazuvu.app/download/v1.3.0', 'https://zarovarazuvu.app/download/v1.3.0'],
    ['https://downloads.zarovarazuvu.app/releases/x.tar.gz', 'https://downloads.zarovarazuvu.app/releases/x.tar.gz'],
    ['http://zarovarazuvu.app/download', fallbackDownloadPage],
    ['https://zarovarazuvu.app.evil.example/download', fallbackDownloadPage],
    ['https://user@zarovarazuvu.app/download', fallbackDownloadPage],
    ['https://zarovarazuvu.app:8443/download', fallbackDownloadPage],
    ['javascript:alert(1)', fallbackDownloadPage],
    ['', fallbackDownloadPage],
  ])('download page for %s', (url, want) => expect(downloadPage(url)).toBe(want))
})
