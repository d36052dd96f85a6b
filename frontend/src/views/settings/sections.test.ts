import { describe, expect, it } from 'vitest'
import { sectionsFor, settingsSections } from './sections'

describe('settings sections', () => {
  it('are fifteen, in order', () => {
    expect(settingsSections.map((s) => s.title)).toEqual([
      'Local Vaults', 'Docs provider', 'Google', 'AI', 'Transcription', 'Integrations', 'Permissions & Privacy', 'Appearance',
      'Meetings', 'iCloud', 'Apple Reminders', 'Apple Reminders Sync', 'Automatic Backup', 'Encryption', 'About',
    ])
  })

  const cases: [string, string, string[], string[]][] = [
    ['linux', 'local', ['Apple Reminders', 'Automatic Backup'], ['Apple Reminders Sync']],
    ['windows', 'local', ['Apple Reminders'], ['Apple Reminders Sync']],
    ['darwin', 'local', ['Apple Reminders Sync', 'Automatic Backup'], ['Apple Reminders']],
    ['linux', 'google', ['Google'], ['Automatic Backup', 'Apple Reminders Sync']],
    ['darwin', 'icloud', ['iCloud'], ['Automatic Backup', 'Apple Reminders']],
  ]
  it.each(cases)('%s with %s shows %j and hides %j', (platform, provider, shown, hidden) => {
    const titles = sectionsFor(platform, provider).map((s) => s.title)
    for (const t of shown) expect(titles).toContain(t)
    for (const t of hidden) expect(titles).not.toContain(t)
    expect(titles).toHaveLength(15 - hidden.length)
  })
})
