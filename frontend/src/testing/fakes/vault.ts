// The vault's files: a tree of folders and notes in memory, answered the way
// the back end answers them, and the tag edits across notes.
import type { FileEntry, FileTree } from '../../api/vault'
import type { FakeBackend } from '../fakeBackend'
import { armor, frontMatterTags, type Answers } from './support'

export interface Node {
  dir: boolean
  content: string
  modtime: number
}

export class VaultFake {
  readonly nodes = new Map<string, Node>()
  vault = ''
  defaultVault = '/home/user/Documents/zariva-notes'
  /** What the file picker of SelectAttachmentFile answers ("" is a cancel). */
  pickedFile = ''

  addDir(path: string): void {
    const parts = path.split('/').filter(Boolean)
    for (let i = 1; i <= parts.length; i++) {
      const p = '/' + parts.slice(0, i).join('/')
      if (!this.nodes.has(p)) this.nodes.set(p, { dir: true, content: '', modtime: 0 })
    }
  }

  addFile(path: string, content: string): void {
    this.addDir(path.slice(0, path.lastIndexOf('/')))
    this.nodes.set(path, { dir: false, content, modtime: Date.now() })
  }

  /** The node at `path`, or the back end's error for a missing file. */
  need(path: string): Node {
    const n = this.nodes.get(path)
    if (!n) throw new Error(`open ${path}: no such file or directory`)
    return n
  }

  /** Refuses a path outside the open vault. */
  inVault(path: string): void {
    if (!this.vault || !(path === this.vault || path.startsWith(this.vault + '/'))) throw new Error('path is outside the vault')
  }

  children(dir: string): string[] {
    const prefix = dir.endsWith('/') ? dir : dir + '/'
    return [...this.nodes.keys()].filter((p) => p.startsWith(prefix) && !p.slice(prefix.length).includes('/')).sort()
  }

  entry(path: string): FileEntry {
    const n = this.nodes.get(path)!
    return { name: path.slice(path.lastIndexOf('/') + 1), path, isDir: n.dir, size: n.content.length, modtime: n.modtime }
  }

  /** The tree at `path`, `levels` deep (-1: all of it). */
  tree(path: string, depth: number, levels = -1): FileTree {
    const e = this.entry(path)
    if (!e.isDir && e.name.endsWith('.md') && this.nodes.get(path)!.content.startsWith(armor)) e.encrypted = true
    const node: FileTree = { entry: e, depth }
    if (e.isDir) {
      const kids = levels === 0 ? [] : this.children(path).map((c) => this.tree(c, depth + 1, levels - 1))
      if (kids.length) node.children = kids
      node.hasChildren = this.children(path).length > 0
    }
    return node
  }

  /** Levels below the vault. */
  depthOf(path: string): number {
    return path === this.vault ? 0 : path.slice(this.vault.length + 1).split('/').length
  }
}

export function vaultAnswers(b: FakeBackend): Answers {
  return {
    App: {
      GetDefaultVaultPath: () => {
        b.addDir(b.defaultVault)
        return b.defaultVault
      },
      SetVaultPath: (path: string) => {
        if (!b.nodes.get(path)?.dir) throw new Error(`vault folder ${path} does not exist`)
        b.vault = path
        return null
      },
      GetFileTree: (path: string) => {
        const p = path || b.vault
        b.need(p)
        const t = b.tree(p, 0)
        t.entry.size = 0
        t.entry.modtime = 0
        return t
      },
      GetFolder: (path: string) => {
        const p = path || b.vault
        b.inVault(p)
        b.need(p)
        const t = b.tree(p, b.depthOf(p), 1)
        t.entry.size = 0
        t.entry.modtime = 0
        return t
      },
      ListNotePaths: () =>
        [...b.nodes.keys()]
          .filter((p) => b.vault && p.startsWith(b.vault + '/') && !b.nodes.get(p)!.dir && p.toLowerCase().endsWith('.md'))
          .filter((p) => !/\/(\.zedizedu|\.zariva-trash|\.keys)\//.test(p.slice(b.vault.length)))
          .sort(),
      ListFiles: (path: string) => {
        const p = path || b.vault
        b.need(p)
        return b.children(p).map((c) => b.entry(c))
      },
      ReadFile: (path: string) => {
        b.inVault(path)
        const n = b.need(path)
        if (n.content.startsWith(armor)) {
          if (!b.unlocked) throw new Error('read note: vault is locked -- unlock with your passphrase to view this note')
          return n.content.slice(armor.length + 1)
        }
        return n.content
      },
      WriteFile: (path: string, content: string, expected?: string) => {
        b.inVault(path)
        const old = b.nodes.get(path)
        if (expected !== undefined) {
          const current = old ? (old.content.startsWith(armor) ? old.content.slice(armor.length + 1) : old.content) : ''
          if (current !== expected) throw new Error('the note changed since it was read -- reload it and try again')
        }
        if (old?.content.startsWith(armor)) {
          if (!b.unlocked) throw new Error('vault is locked -- unlock with your passphrase to view this note')
          b.addFile(path, `${armor}\n${content}`)
        } else b.addFile(path, content)
        return null
      },
      WriteEncryptedFile: (path: string, content: string) => {
        b.inVault(path)
        b.addFile(path, `${armor}\n${content}`)
        return null
      },
      CreateFile: (path: string) => {
        b.inVault(path)
        if (b.nodes.has(path)) throw new Error(`file already exists: ${path}`)
        b.addFile(path, '')
        return null
      },
      CreateDir: (path: string) => {
        b.inVault(path)
        b.addDir(path)
        return null
      },
      Delete: (path: string) => {
        b.inVault(path)
        b.need(path)
        for (const p of [...b.nodes.keys()]) if (p === path || p.startsWith(path + '/')) b.nodes.delete(p)
        return null
      },
      Rename: (from: string, to: string) => {
        b.inVault(from)
        b.inVault(to)
        b.need(from)
        if (b.nodes.has(to)) throw new Error(`${to} already exists`)
        b.addDir(to.slice(0, to.lastIndexOf('/')))
        for (const [p, n] of [...b.nodes.entries()]) {
          if (p === from || p.startsWith(from + '/')) {
            b.nodes.delete(p)
            b.nodes.set(to + p.slice(from.length), n)
          }
        }
        return null
      },
      SelectAttachmentFile: () => b.pickedFile,
      ImportAttachment: (source: string, notePath: string) => {
        b.inVault(notePath)
        const dir = `${notePath.slice(0, notePath.lastIndexOf('/'))}/attachments`
        const name = source.slice(source.lastIndexOf('/') + 1)
        const dot = name.lastIndexOf('.')
        let target = `${dir}/${name}`
        for (let n = 1; b.nodes.has(target); n++) target = dot > 0 ? `${dir}/${name.slice(0, dot)}-${n}${name.slice(dot)}` : `${dir}/${name}-${n}`
        b.addFile(target, 'copy')
        return target
      },
      OpenVaultFile: (path: string) => {
        b.inVault(path)
        b.need(path)
        return null
      },
      RenameTag: (from: string, to: string) => retag(b, [from], to),
      MergeTags: (first: string, second: string, target: string) => retag(b, [first, second], target),
    },
  }
}

/** Notes of the vault, as [path, node]. */
export function notesOf(b: FakeBackend): [string, Node][] {
  return [...b.nodes.entries()].filter(([p, n]) => !n.dir && p.endsWith('.md'))
}

// Tag rename and merge over "tags: [a, b]" front matter; they need the
// search index, as in the back end.
function retag(b: FakeBackend, sources: string[], target: string) {
  const op = sources.length > 1 ? 'MergeTags' : 'RenameTag'
  if (!b.tagsAvailable) throw new Error(`${op} is unavailable in this session`)
  if (!target.trim()) throw new Error("the new tag name can't be empty")
  const result = { updated: 0, skipped: 0 }
  for (const [, n] of notesOf(b)) {
    if (n.content.startsWith(armor)) continue
    const tags = frontMatterTags(n.content)
    if (!tags.some((t) => sources.includes(t))) continue
    const next = [...new Set(tags.map((t) => (sources.includes(t) ? target.trim() : t)))]
    n.content = n.content.replace(/^(---\n[\s\S]*?)tags:\s*\[[^\]]*\]/, `$1tags: [${next.join(', ')}]`)
    result.updated++
  }
  return result
}
