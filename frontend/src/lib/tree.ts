import type { FileTree } from '../api/operations'

/** One visible row of the file tree. */
export interface TreeRow {
  node: FileTree
  level: number
}

/** Folders first, then files, each by name as people sort them. */
export function sortChildren(children: readonly FileTree[]): FileTree[] {
  return [...children].sort((a, b) => {
    if (a.entry.isDir !== b.entry.isDir) return a.entry.isDir ? -1 : 1
    return a.entry.name.localeCompare(b.entry.name, undefined, { numeric: true, sensitivity: 'base' })
  })
}

/** The rows shown for `root`'s children, descending only into expanded folders. */
export function visibleRows(root: FileTree | null, expanded: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = []
  const walk = (nodes: readonly FileTree[], level: number) => {
    for (const node of sortChildren(nodes)) {
      rows.push({ node, level })
      if (node.entry.isDir && expanded.has(node.entry.path) && node.children) walk(node.children, level + 1)
    }
  }
  if (root?.children) walk(root.children, 0)
  return rows
}

/** Left padding of a row: 10 px at the first level, 14 px more per level. */
export function indentPx(level: number): number {
  return 10 + level * 14
}
