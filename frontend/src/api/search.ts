// Full-text search, tags and pinned notes, and the stored versions of a note.
import { op } from './op'

export interface SearchResult {
  path: string
  name: string
  /** HTML with `mark` around matches; only `mark` is kept when shown. */
  snippet: string
  score: number
  tags: string[] | null
  pinned: boolean
}

export interface TagCount {
  tag: string
  count: number
}

/** One stored version of a note, newest first in a listing. */
export interface VersionMeta {
  id: string
  /** RFC 3339. */
  timestamp: string
  size: number
  encrypted: boolean
}

export const searchOperations = {
  /** Only the first hits carry their snippet; SearchSnippets gives the others'. */
  Search: op<[query: string, limit: number], SearchResult[]>(),
  /** The snippet of each path's hit for the query, in order ('' for a path the index lacks). */
  SearchSnippets: op<[query: string, paths: string[]], string[]>(),
  SearchByTag: op<[tag: string, limit: number], SearchResult[]>(),
  GetPinnedNotes: op<[], SearchResult[]>(),
  ListTags: op<[], TagCount[]>(),
  ListNoteVersions: op<[path: string], VersionMeta[]>(),
  GetNoteVersion: op<[path: string, id: string], string>(),
  RestoreNoteVersion: op<[path: string, id: string], null>(),
}
