// Drive pairs kept in memory: a pair is added from the folder the scripted
// dialog answers (`drivePick`, "" for a cancel), detected drives list the
// folders of `cloudFolders`, and a run reports `driveReport` after one
// progress event per stage, as the back end sends them. The tagged-note
// export reports `pdfExported` files into a pair's folder or a picked one.
// Watched inbox folders are added from `inboxPick` ("" for a cancel) and a
// scan reports `inboxImported` notes.
// Apple Notes answers as on Linux; a picked exported folder or Keep archive
// (`notesPick`, "" for a cancel) writes `notesWritten` notes; Keep from Drive
// needs `keepDriveGoogle` and its checks import `keepDriveNotes` once.
import type { AddCloudFolderPairsRequest, AddDrivePairRequest, AddWatchedFolderRequest, DrivePairView, ImportNotesRequest, KeepDriveStatus, SyncReport, WatchedFolderView } from '../../api/folderbridges'
import type { FakeBackend } from '../fakeBackend'
import { json, type Answers } from './support'

export class FolderBridgesFake {
  drivePairs: DrivePairView[] = []
  /** What the folder dialog answers. */
  drivePick = ''
  /** Top folders of each detected drive, by provider. */
  cloudFolders: Record<string, string[]> = {}
  /** How many PDFs an export writes. */
  pdfExported = 0
  watchedFolders: WatchedFolderView[] = []
  /** What the folder dialog answers when an inbox folder is added. */
  inboxPick = ''
  /** How many notes a scan writes. */
  inboxImported = 0
  notesPick = ''
  notesWritten = 0
  keepDriveGoogle = false
  keepDriveNotes = 0
  keepDrive: KeepDriveStatus = { enabled: false, googleConnected: false, lastCheck: '', lastImport: '', lastArchive: '', lastNotes: 0, lastError: '' }
  driveReport: SyncReport = { pushedToSecondary: null, pulledToPrimary: null, heldPaths: null, pushOnlyPaths: null, conflictCopies: null, refusedProtonPaths: null, skippedOneWay: null, checked: 0 }
}

const directions = ['two_way', 'cloud_to_zedizedu', 'zedizedu_to_cloud']

function find(b: FakeBackend, id: string): DrivePairView {
  const p = b.drivePairs.find((x) => x.id === id.trim())
  if (!p) throw new Error(`drive pair "${id}" not found`)
  return p
}

const macOnly = 'live Apple Notes osascript bridge is supported only on macOS'

function keepStatus(b: FakeBackend): KeepDriveStatus {
  return json({ ...b.keepDrive, googleConnected: b.keepDriveGoogle })
}

function keepCheck(b: FakeBackend): KeepDriveStatus {
  if (!b.keepDriveGoogle) throw new Error('connect your Google account first, so the app can look in Drive')
  const at = '2026-12-28T10:00:00+00:00'
  b.keepDrive = { ...b.keepDrive, lastCheck: at, lastError: '' }
  if (b.keepDriveNotes > 0) {
    b.keepDrive = { ...b.keepDrive, lastImport: at, lastArchive: 'takeout-20261228T100000Z-001.zip', lastNotes: b.keepDriveNotes }
    b.keepDriveNotes = 0
  }
  return keepStatus(b)
}

function pickedImport(b: FakeBackend, req: ImportNotesRequest): number {
  if (req.destZedizedu.includes('..')) throw new Error('path is outside the vault')
  return b.notesPick ? b.notesWritten : 0
}

export function folderbridgesAnswers(b: FakeBackend): Answers {
  const nextId = () => `pair_${String(b.drivePairs.length + 1).padStart(12, '0')}`
  return {
    App: {
      SyncHubListDrivePairs: () => json(b.drivePairs),
      SyncHubAddDrivePair: (req: AddDrivePairRequest) => {
        if (req.vaultSubfolder.includes('..')) throw new Error('path is outside the vault')
        if (!b.drivePick) return { id: '', provider: '', exportMode: '', direction: '', vaultSubfolder: '', folderLabel: '' }
        const label = b.drivePick.split('/').filter(Boolean).pop() ?? ''
        const pair: DrivePairView = { id: nextId(), provider: req.provider || 'icloud', exportMode: 'docx', direction: 'two_way', vaultSubfolder: req.vaultSubfolder.trim() || label, folderLabel: label }
        b.drivePairs.push(pair)
        return json(pair)
      },
      SyncHubAddCloudFolderPairs: (req: AddCloudFolderPairsRequest) => {
        if (!req.folders.length) throw new Error('choose at least one folder')
        const base = req.vaultSubfolder.replace(/^\/+|\/+$/g, '')
        return req.folders.map((f) => {
          const last = f.split('/').pop()!
          const pair: DrivePairView = { id: nextId(), provider: req.provider, exportMode: 'docx', direction: 'two_way', vaultSubfolder: !base ? last : req.folders.length > 1 ? `${base}/${last}` : base, folderLabel: f }
          b.drivePairs.push(pair)
          return json(pair)
        })
      },
      SyncHubSetDrivePairDirection: (id: string, direction: string) => {
        if (!directions.includes(direction.trim())) throw new Error(`unknown sync direction "${direction}"`)
        const p = find(b, id)
        p.direction = direction.trim() as DrivePairView['direction']
        return json(p)
      },
      SyncHubRemoveDrivePair: (id: string) => {
        b.drivePairs = b.drivePairs.filter((p) => p.id !== id.trim())
        return null
      },
      SyncHubRunDrivePairSync: (id: string) => {
        const p = find(b, id)
        b.emit('synchub:drive-progress', { pairId: p.id, stage: 'scan', total: 0, done: 0 })
        b.emit('synchub:drive-progress', { pairId: p.id, stage: 'apply', total: 1, done: 1 })
        p.lastSyncAt = '2026-12-28T10:00:00Z'
        return json(b.driveReport)
      },
      SyncHubListCloudFolders: (provider: string) => json(b.cloudFolders[provider] ?? []),
      SyncHubExportTaggedNotesPDF: (tag: string, pairId: string) => {
        if (!tag.trim().toLowerCase().replace(/^#/, '')) throw new Error('tag is required for outbound PDF filing')
        if (pairId.trim()) find(b, pairId)
        else if (!b.drivePick) return 0
        return b.pdfExported
      },
      SyncHubListWatchedFolders: () => json(b.watchedFolders),
      SyncHubAddWatchedFolder: (req: AddWatchedFolderRequest) => {
        if (req.destZedizedu.includes('..')) throw new Error('path is outside the vault')
        if (!b.inboxPick) return { id: '', folderLabel: '', destZedizedu: '' }
        const w: WatchedFolderView = { id: `watch_${String(b.watchedFolders.length + 1).padStart(12, '0')}`, folderLabel: b.inboxPick.split('/').filter(Boolean).pop() ?? '', destZedizedu: req.destZedizedu.trim() || 'Inbox' }
        b.watchedFolders.push(w)
        return json(w)
      },
      SyncHubRemoveWatchedFolder: (id: string) => {
        b.watchedFolders = b.watchedFolders.filter((w) => w.id !== id.trim())
        return null
      },
      SyncHubScanWatchedFolderNow: (id: string) => {
        if (!b.watchedFolders.some((w) => w.id === id.trim())) throw new Error(`watched folder "${id}" not found`)
        return b.inboxImported
      },
      SyncHubListAppleNotesFolders: () => {
        throw new Error(macOnly)
      },
      SyncHubImportAppleNotesFolder: () => {
        throw new Error(macOnly)
      },
      SyncHubImportNotesExportFolder: (req: ImportNotesRequest) => pickedImport(b, req),
      SyncHubImportKeepTakeoutZip: (req: ImportNotesRequest) => pickedImport(b, req),
      SyncHubKeepDriveStatus: () => keepStatus(b),
      SyncHubKeepDriveSetEnabled: (enabled: boolean) => {
        if (!enabled) {
          b.keepDrive = { ...b.keepDrive, enabled: false }
          return keepStatus(b)
        }
        if (!b.keepDriveGoogle) throw new Error('connect your Google account first, so the app can look in Drive')
        b.keepDrive = { ...b.keepDrive, enabled: true }
        return keepCheck(b)
      },
      SyncHubKeepDriveCheck: () => keepCheck(b),
    },
  }
}
