// The open vault: its folders and notes, the vault folder itself, attachments
// and tag edits across notes.
import { op } from './op'

/** One row of a folder listing. */
export interface FileEntry {
  name: string
  path: string
  isDir: boolean
  size: number
  /** Unix milliseconds. */
  modtime: number
  /** Set only in trees, for ".md" files that hold an armored message. */
  encrypted?: boolean
}

/** One node of a recursive listing; `children` is omitted when empty. */
export interface FileTree {
  entry: FileEntry
  children?: FileTree[]
  /** Levels below the vault (a whole tree's: below the folder asked for). */
  depth: number
  /** Folders only: whether it shows anything, also when its children are not listed. */
  hasChildren?: boolean
}

/** The answer of a tag rename or merge: notes rewritten, and encrypted notes left alone. */
export interface TagOpResult {
  updated: number
  skipped: number
}

export const vaultOperations = {
  GetFileTree: op<[path: string], FileTree>(),
  /** One level of the tree: the folder with its own entries, subfolders without their children. */
  GetFolder: op<[path: string], FileTree>(),
  /** The absolute path of every note of the vault (the program's folders and the trash left out). */
  ListNotePaths: op<[], string[]>(),
  ListFiles: op<[path: string], FileEntry[]>(),
  ReadFile: op<[path: string], string>(),
  /** With `expected` (the text last read or saved) the write is refused when the note changed since. */
  WriteFile: op<[path: string, content: string, expected?: string | null], null>(),
  WriteEncryptedFile: op<[path: string, content: string], null>(),
  CreateFile: op<[path: string], null>(),
  CreateDir: op<[path: string], null>(),
  Rename: op<[source: string, target: string], null>(),
  Delete: op<[path: string], null>(),
  SetVaultPath: op<[path: string], null>(),
  GetDefaultVaultPath: op<[], string>(),
  SelectAttachmentFile: op<[], string>(),
  /** Copies a picked file into the note's "attachments" folder; the new file's absolute path. */
  ImportAttachment: op<[source: string, notePath: string], string>(),
  OpenVaultFile: op<[path: string], null>(),
  RenameTag: op<[from: string, to: string], TagOpResult>(),
  MergeTags: op<[first: string, second: string, target: string], TagOpResult>(),
}
