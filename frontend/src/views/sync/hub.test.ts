import { describe, expect, it } from 'vitest'
import { appStatus, exportDestinations, hubApps, keepDriveLines, notesImported, notesWritten, pairSyncLine, pdfFilesWritten, progressPercent, progressText, syncReportLine, tabFor, withProgress } from './hub'

describe('sync hub', () => {
  it.each([
    ['recipes', 'recipes'],
    ['mcp', 'mcp'],
    ['apps', 'apps'],
    ['nonsense', 'apps'],
    [null, 'apps'],
  ])('opens the tab %j as %j', (pending, tab) => expect(tabFor(pending)).toBe(tab))

  it('shows each app on or off by its switch, nothing before the switches are read', () => {
    const folders = hubApps.find((a) => a.id === 'cloud-folders')!
    expect(appStatus(folders, { twoDriveSync: { enabled: true } })).toBe('On')
    expect(appStatus(folders, { twoDriveSync: { enabled: false } })).toBe('Off')
    expect(appStatus(folders, {})).toBe('Off')
    expect(appStatus(folders, null)).toBe('')
  })

  it.each([
    [0, 10, 0],
    [5, 10, 50],
    [1, 3, 33],
    [12, 10, 100],
    [-1, 10, 0],
    [0, 0, 100],
  ])('%i of %i is %i%%', (done, total, pct) => expect(progressPercent({ done, total })).toBe(pct))

  it('keeps the latest record per pairing and ignores malformed ones', () => {
    let p = withProgress({}, { pairId: 'a', stage: 'scan', total: 4, done: 1 })
    p = withProgress(p, { pairId: 'b', stage: 'apply', total: 2, done: 2 })
    p = withProgress(p, { pairId: 'a', stage: 'apply', total: 4, done: 3 })
    p = withProgress(p, { stage: 'scan' })
    p = withProgress(p, null)
    expect(p).toEqual({ a: { pairId: 'a', stage: 'apply', total: 4, done: 3 }, b: { pairId: 'b', stage: 'apply', total: 2, done: 2 } })
    expect(progressText(p.a!)).toBe('Applying changes: 3 of 4')
  })

  it('sums up a run and the last sync of a pair', () => {
    const none = { pushedToSecondary: null, pulledToPrimary: null, heldPaths: null, pushOnlyPaths: null, conflictCopies: null, refusedProtonPaths: null, skippedOneWay: null, checked: 0 }
    expect(syncReportLine(none)).toBe('0 pushed · 0 pulled · 0 conflicts · 0 held')
    expect(syncReportLine({ ...none, pushedToSecondary: ['a', 'b'], pulledToPrimary: ['c'], conflictCopies: ['d'], heldPaths: ['e', 'f'] })).toBe('2 pushed · 1 pulled · 1 conflict · 2 held')
    expect(pairSyncLine({})).toBe('Not synced yet')
    expect(pairSyncLine({ lastSyncAt: '2026-12-28T10:00:00Z' }, (iso) => `at ${iso}`)).toBe('Last synced at 2026-12-28T10:00:00Z')
  })

  it('offers the paired folders, then the folder dialog, as export destinations', () => {
    expect(exportDestinations([])).toEqual([{ value: '', label: 'Choose a folder…' }])
    expect(exportDestinations([
      { id: 'p1', folderLabel: 'Team drive', vaultSubfolder: 'Work' },
      { id: 'p2', folderLabel: '', vaultSubfolder: 'Home' },
      { id: '', folderLabel: 'broken', vaultSubfolder: 'x' },
    ])).toEqual([
      { value: 'p1', label: 'Team drive' },
      { value: 'p2', label: 'Home' },
      { value: '', label: 'Choose a folder…' },
    ])
    expect([0, 1, 2].map(pdfFilesWritten)).toEqual(['0 PDF files written', '1 PDF file written', '2 PDF files written'])
    expect([0, 1, 2].map(notesImported)).toEqual(['0 notes imported', '1 note imported', '2 notes imported'])
  })

  it.each([
    [{ enabled: false, lastCheck: '' }, ['Off']],
    [{ enabled: true, lastCheck: '' }, ['Not checked yet']],
    [{ enabled: true, lastCheck: 'C' }, ['Last checked C']],
    [{ enabled: true, lastCheck: 'C', lastArchive: 'takeout-1.zip' }, ['Last checked C', 'Last archive takeout-1.zip']],
    [{ enabled: false, lastCheck: 'C', lastImport: 'I', lastArchive: 'takeout-1.zip', lastNotes: 1 },
      ['Last checked C', 'Last import I · takeout-1.zip · 1 note written']],
  ])('reads Keep from Drive %j as %j', (partial, lines) => {
    const s = { googleConnected: true, lastImport: '', lastArchive: '', lastNotes: 0, lastError: '', ...partial }
    expect(keepDriveLines(s, (t) => t)).toEqual(lines)
    expect(notesWritten(0)).toBe('0 notes written')
  })
})
