import { afterEach, describe, expect, it } from 'vitest'
import HealthPanel from './HealthPanel.vue'
import { appleHealthImported, googleHealthLine } from './hub'
import { openVault } from '../../testing/harness'
import type { FakeBackend } from '../../testing/fakeBackend'
import { buttonNamed, mountCard, settle, type Mounted } from '../../dashboards/cards/mount.testing'

let mounted: Mounted | null = null
afterEach(() => {
  expect(mounted?.problems ?? []).toEqual([])
  mounted?.unmount()
  mounted = null
})

async function panel(setup: (fake: FakeBackend) => void = () => {}) {
  const { fake } = await openVault({ 'a.md': 'hello\n' }, setup)
  mounted = mountCard(HealthPanel, {})
  await settle()
  const row = (which: string) => mounted!.el.querySelector(`[data-health="${which}"]`) as HTMLElement
  const click = async (which: string, name: string) => {
    const button = buttonNamed(row(which), name)
    expect(button, `${name} in the ${which} row`).toBeTruthy()
    button!.click()
    await settle()
  }
  return { fake, el: mounted.el, row, click }
}

describe('the Health entry', () => {
  it.each([
    [{ configured: false, connected: false, lastSync: '', days: 0 }, 'Sign-in to Google Health is not set up in this build.'],
    [{ configured: true, connected: false, lastSync: '', days: 0 }, /^Not connected\. .*separate from your Google account\.$/],
    [{ configured: true, connected: true, lastSync: '', days: 0 }, 'Connected · not synced yet'],
    [{ configured: true, connected: true, lastSync: '2026-03-01T10:00:00Z', days: 1 }, 'Connected · last synced WHEN · 1 day updated'],
    [{ configured: true, connected: true, lastSync: '2026-03-01T10:00:00Z', days: 30 }, 'Connected · last synced WHEN · 30 days updated'],
  ])('reads Google Health %j', (status, line) => {
    const text = googleHealthLine(status, () => 'WHEN')
    if (typeof line === 'string') expect(text).toBe(line)
    else expect(text).toMatch(line)
  })

  it('reports the imported days in the singular and plural, with the privacy line', () => {
    expect(appleHealthImported(1)).toBe('Imported 1 day into Health/Sources. Health data is never sent to the assistant.')
    expect(appleHealthImported(3)).toBe('Imported 3 days into Health/Sources. Health data is never sent to the assistant.')
  })

  it('offers no sign-in in a build without one', async () => {
    const { row } = await panel()
    expect(row('google').textContent).toContain('not set up in this build')
    expect(row('google').querySelectorAll('button')).toHaveLength(0)
  })

  it('connects, syncs and disconnects Google Health', async () => {
    const { fake, row, click } = await panel((f) => (f.googleHealthConfigured = true))
    await click('google', 'Connect')
    expect(row('google').textContent).toMatch(/Connected · last synced .* · 30 days updated/)
    await click('google', 'Sync now')
    expect(row('google').textContent).toMatch(/· 1 day updated/)
    await click('google', 'Disconnect')
    expect(row('google').textContent).toContain('Not connected.')
    expect(fake.calls.map((c) => c.op).filter((op) => op.startsWith('SyncHubGoogleHealth') && op !== 'SyncHubGoogleHealthStatus')).toEqual([
      'SyncHubGoogleHealthConnect',
      'SyncHubGoogleHealthSync',
      'SyncHubGoogleHealthDisconnect',
    ])
  })

  it('shows a failing Google Health call with its own text', async () => {
    const { fake, row, click } = await panel((f) => {
      f.googleHealthConfigured = true
      f.googleHealth = { configured: true, connected: true, lastSync: '', days: 0 }
    })
    fake.failing.set('SyncHubGoogleHealthSync', 'google health: HTTP 503')
    await click('google', 'Sync now')
    expect(row('google').querySelector('[role="alert"]')?.textContent).toBe('google health: HTTP 503')
    expect(buttonNamed(row('google'), 'Sync now')?.disabled).toBe(false)
  })

  it('imports an Apple Health export; a cancel changes nothing; a failure shows its title and text', async () => {
    const { fake, row, click } = await panel()
    await click('apple', 'Import Apple Health export…')
    expect(fake.calls.find((c) => c.op === 'SyncHubImportAppleHealthArchive')?.args).toEqual([{ destZedizedu: '' }])
    expect(row('apple').querySelector('[role="status"], [role="alert"]')).toBeNull()

    fake.appleHealthPick = '/exports/export.zip'
    fake.appleHealthDays = ['2024-03-05', '2024-03-06', '2024-03-07']
    await click('apple', 'Import Apple Health export…')
    expect(row('apple').querySelector('[role="status"]')?.textContent).toBe(appleHealthImported(3))

    // A cancel afterwards keeps the last report.
    fake.appleHealthPick = ''
    await click('apple', 'Import Apple Health export…')
    expect(row('apple').querySelector('[role="status"]')?.textContent).toBe(appleHealthImported(3))

    fake.failing.set('SyncHubImportAppleHealthArchive', 'archive is not a zip file')
    await click('apple', 'Import Apple Health export…')
    expect(row('apple').querySelector('[role="status"]')).toBeNull()
    expect(row('apple').querySelector('[role="alert"]')?.textContent).toBe('Could not import Apple Health archivearchive is not a zip file')
  })
})
