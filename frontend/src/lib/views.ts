/** The views of the window, with the label shown in menus and in the history. */
export const views = [
  { id: 'home', label: 'Home' },
  { id: 'notes', label: 'Notes' },
  { id: 'tasks', label: 'Tasks' },
  { id: 'calendar', label: 'Calendar' },
  { id: 'digest', label: 'Daily Digest' },
  { id: 'dashboards', label: 'Dashboards' },
  { id: 'sync', label: 'Automations & Sync' },
  { id: 'meeting', label: 'Meeting' },
  { id: 'zedizedus', label: 'Zedizedus' },
  { id: 'templates', label: 'Templates' },
  { id: 'tags', label: 'Tags' },
  { id: 'shared', label: 'Shared with me' },
  { id: 'settings', label: 'Settings' },
  { id: 'account', label: 'Account' },
] as const

export type ViewId = (typeof views)[number]['id']

export function viewLabel(id: ViewId): string {
  return views.find((v) => v.id === id)?.label ?? id
}

/** The last segment of a "/"-separated path. */
export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, '')
  return trimmed.slice(trimmed.lastIndexOf('/') + 1)
}

/** The folder part of a path, without the trailing "/". */
export function dirName(path: string): string {
  const trimmed = path.replace(/\/+$/, '')
  const i = trimmed.lastIndexOf('/')
  return i <= 0 ? (i === 0 ? '/' : '') : trimmed.slice(0, i)
}

export function joinPath(dir: string, name: string): string {
  if (!dir) return name
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`
}

/** True when `path` is `root` or lies inside it. */
export function isInside(path: string, root: string): boolean {
  if (!root) return false
  const r = root.replace(/\/+$/, '')
  return path === r || path.startsWith(r + '/')
}

export function stripMd(name: string): string {
  return name.endsWith('.md') ? name.slice(0, -3) : name
}
