/**
 * The cards of the zedizedus view over Google Drive and iCloud Drive: the
 * top-level folders (and, in Drive, shortcuts to folders and the shared
 * drives), each a zedizedu.
 */
import type { DriveFile, ICloudFolder } from '../../api/operations'
import { driveItem } from '../../lib/cloudDocs'
import { looksArchived } from '../zedizedus/folders'

export interface CloudCard {
  /** The entry itself: renaming or trashing a shortcut acts on the shortcut. */
  id: string
  name: string
  kind: 'folder' | 'shortcut' | 'drive'
  /** The folder that opens: a shortcut's target, else the entry. */
  targetId: string
  modifiedTime?: string
}

const shortcutMime = 'application/vnd.google-apps.shortcut'
const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })
const byName = (a: CloudCard, b: CloudCard) => collator.compare(a.name, b.name)

/** The folders of a Drive listing and the shortcuts that point to folders, by name. */
export function driveCards(files: readonly DriveFile[] | null): CloudCard[] {
  const cards: CloudCard[] = []
  for (const f of files ?? []) {
    const item = driveItem(f)
    if (item.kind !== 'folder') continue
    cards.push({ id: f.id, name: f.name, kind: f.mimeType === shortcutMime ? 'shortcut' : 'folder', targetId: item.id, modifiedTime: f.modifiedTime })
  }
  return cards.sort(byName)
}

export function sharedDriveCards(drives: readonly { id: string; name: string }[] | null): CloudCard[] {
  return (drives ?? []).map((d) => ({ id: d.id, name: d.name, kind: 'drive' as const, targetId: d.id })).sort(byName)
}

export function icloudCards(folders: readonly ICloudFolder[] | null): CloudCard[] {
  return (folders ?? []).map((f) => ({ id: f.id, name: f.name, kind: 'folder' as const, targetId: f.id })).sort(byName)
}

/** Drive entries share the archive map with the vault's folders under a key of their own. */
export const archiveKey = (card: CloudCard) => `drive:${card.id}`

export function cardArchived(card: CloudCard, overrides: Readonly<Record<string, boolean>>): boolean {
  return overrides[archiveKey(card)] ?? looksArchived(card.name)
}
