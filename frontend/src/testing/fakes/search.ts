// Search over the notes in memory, tags from their front matter, and the
// stored versions of a note.
import type { SearchResult, VersionMeta } from '../../api/search'
import type { FakeBackend } from '../fakeBackend'
import { notesOf, type Node } from './vault'
import { armor, frontMatterTags, unavailable, type Answers } from './support'

export class SearchFake {
  /** Stored versions by note path, newest first. */
  versions = new Map<string, { meta: VersionMeta; content: string }[]>()
  /** On: the tag operations answer from the notes' front matter ("tags: [a, b]"); off, as a session without a search index. */
  tagsAvailable = false
  /** Hits of a search that carry their snippet; the rest come from SearchSnippets. */
  snippetPage = 12
}

export function searchAnswers(b: FakeBackend): Answers {
  const snippetOf = (n: Node, query: string) => {
    const at = query ? n.content.toLowerCase().indexOf(query.toLowerCase()) : -1
    return at >= 0 ? `${n.content.slice(Math.max(0, at - 20), at)}<mark>${n.content.slice(at, at + query.length)}</mark>${n.content.slice(at + query.length, at + query.length + 40)}` : ''
  }
  const search = (match: (path: string, n: Node) => boolean, query: string, limit: number): SearchResult[] => {
    const out: SearchResult[] = []
    for (const [path, n] of b.nodes) {
      if (n.dir || !path.endsWith('.md') || n.content.startsWith(armor) || !match(path, n)) continue
      const name = path.slice(path.lastIndexOf('/') + 1)
      // Past the first page the snippet waits for SearchSnippets, as the back end's does.
      const snippet = out.length < b.snippetPage ? snippetOf(n, query) : ''
      out.push({ path, name, snippet, score: 1, tags: null, pinned: false })
    }
    return out.slice(0, limit)
  }
  const version = (path: string, id: string) => {
    const v = (b.versions.get(path) ?? []).find((x) => x.meta.id === id)
    if (!v) throw new Error(`version ${id} not found`)
    return v
  }
  return {
    App: {
      ...unavailable(['GetPinnedNotes']),
      Search: (query: string, limit: number) => search((p, n) => n.content.toLowerCase().includes(query.toLowerCase()) || p.toLowerCase().includes(query.toLowerCase()), query, limit),
      SearchSnippets: (query: string, paths: string[]) =>
        paths.map((p) => {
          const n = b.nodes.get(p)
          return n && !n.dir && !n.content.startsWith(armor) ? snippetOf(n, query) : ''
        }),
      SearchByTag: (tag: string, limit: number) => search((_p, n) => n.content.includes(`#${tag}`) || frontMatterTags(n.content).includes(tag), '', limit),
      ListTags: () => {
        if (!b.tagsAvailable) throw new Error('ListTags is unavailable in this session')
        const counts = new Map<string, number>()
        for (const [, n] of notesOf(b)) for (const t of frontMatterTags(n.content)) counts.set(t, (counts.get(t) ?? 0) + 1)
        return [...counts].map(([tag, count]) => ({ tag, count }))
      },
      ListNoteVersions: (path: string) => (b.versions.get(path) ?? []).map((v) => v.meta),
      GetNoteVersion: (path: string, id: string) => {
        const v = version(path, id)
        if (v.meta.encrypted && !b.unlocked) throw new Error('vault is locked -- unlock with your passphrase to view this note')
        return v.content
      },
      RestoreNoteVersion: (path: string, id: string) => {
        b.addFile(path, version(path, id).content)
        return null
      },
    },
  }
}
