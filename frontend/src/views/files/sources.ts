// Where the zedizedus view takes its cards from with the Google and iCloud
// providers. The account check, the connect step, the folder listing and
// the new folder come from the document workspace's providers.
import { App, GoogleAPI } from '../../api/client'
import { googleProvider, icloudProvider, type DocsProvider } from '../docs/providers'
import { driveCards, icloudCards, sharedDriveCards, type CloudCard } from './cards'

export interface FilesSource {
  provider: DocsProvider
  intro: string
  newHint: string
  cards(): Promise<CloudCard[]>
  /** Rename, move to trash and the archive group: Drive only. */
  rename?(card: CloudCard, name: string): Promise<unknown>
  trash?(card: CloudCard): Promise<unknown>
}

export const googleFiles: FilesSource = {
  provider: googleProvider,
  intro: 'Your Google Drive folders and shared drives, each a zedizedu.',
  newHint: 'Creates a folder in your Google Drive',
  cards: async () => {
    const [files, drives] = await Promise.all([GoogleAPI.GoogleDriveListChildren(''), GoogleAPI.GoogleDriveListDrives()])
    return [...driveCards(files), ...sharedDriveCards(drives)]
  },
  rename: (card, name) => GoogleAPI.GoogleDriveRenameFile(card.id, name),
  // Trashing a file by its id is the same for a Doc and a folder.
  trash: (card) => GoogleAPI.GoogleDocsTrash(card.id),
}

export const icloudFiles: FilesSource = {
  provider: icloudProvider,
  intro: 'Your iCloud Drive folders, each a zedizedu.',
  newHint: 'Creates a folder in your iCloud Drive',
  cards: async () => icloudCards(await App.ICloudDriveListChildren('')),
}
