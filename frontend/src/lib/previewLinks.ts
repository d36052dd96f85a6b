/** What a click on a link of the preview does. */
import { dirName } from './views'

function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1)
}

/**
 * The note a note link names: the file name without ".md" equal to the name,
 * else equal ignoring case, else the first path ending in "/name.md" ignoring case.
 */
export function resolveNoteLink(name: string, notePaths: string[]): string | null {
  const md = notePaths.filter((p) => p.toLowerCase().endsWith('.md'))
  const stem = (p: string) => fileName(p).replace(/\.md$/i, '')
  const lower = name.toLowerCase()
  return (
    md.find((p) => stem(p) === name) ??
    md.find((p) => stem(p).toLowerCase() === lower) ??
    md.find((p) => p.toLowerCase().endsWith(`/${lower}.md`)) ??
    null
  )
}

/** "Note#Heading" as the note's name and the heading ("" for none); "#Heading" names the note it is in. */
export function splitNoteLink(target: string): { note: string; heading: string } {
  const hash = target.indexOf('#')
  if (hash < 0) return { note: target.trim(), heading: '' }
  return { note: target.slice(0, hash).trim(), heading: target.slice(hash + 1).trim() }
}

/** The note a link names, or the note it is in for "#Heading"; null when the vault has none. */
export function resolveNoteLinkTarget(target: string, notePaths: string[], current: string): string | null {
  const { note } = splitNoteLink(target)
  if (!note) return current || null
  return resolveNoteLink(note, notePaths)
}

export type LinkAction = { kind: 'external'; url: string } | { kind: 'file'; path: string } | { kind: 'none' }

/** "http:", "https:" and "mailto:" go to the system handler; a relative link opens a vault file. */
export function linkAction(href: string, notePath: string): LinkAction {
  const h = href.trim()
  if (/^(https?|mailto):/i.test(h)) return { kind: 'external', url: h }
  if (!h || h.startsWith('#') || h.startsWith('/') || /^[a-z][a-z0-9+.-]*:/i.test(h)) return { kind: 'none' }
  let rel: string
  try {
    rel = decodeURIComponent(h.replace(/[?#].*$/, ''))
  } catch {
    return { kind: 'none' }
  }
  const parts = dirName(notePath).split('/')
  for (const seg of rel.split('/')) {
    if (seg === '' || seg === '.') continue
    if (seg === '..') {
      if (parts.length > 1) parts.pop()
    } else parts.push(seg)
  }
  return { kind: 'file', path: parts.join('/') }
}

/** Where the asset server answers the vault's images (see the back end's vault image route). */
export const vaultImagePrefix = '/vault-file/'

/**
 * The address an image of a note loads from: a relative address (or an
 * absolute path inside the vault) becomes the vault image route for the file
 * it names, resolved against the note's folder; `null` when it names a place
 * outside the vault (the image stays blocked); `undefined` when it is left as
 * written (https, data and other addresses with a scheme).
 */
export function vaultImageSrc(src: string, notePath: string, vaultPath: string): string | null | undefined {
  const s = src.trim()
  if (!s || s.startsWith('#') || s.startsWith('//') || /^[a-z][a-z0-9+.-]*:/i.test(s)) return undefined
  if (!vaultPath || (!notePath && !s.startsWith('/'))) return null
  let rel: string
  try {
    rel = decodeURIComponent(s.replace(/[?#].*$/, ''))
  } catch {
    return null
  }
  const root = vaultPath.replace(/\/+$/, '')
  const parts = (rel.startsWith('/') ? '' : dirName(notePath)).split('/')
  for (const seg of rel.split('/')) {
    if (seg === '' || seg === '.') continue
    if (seg === '..') parts.pop()
    else parts.push(seg)
  }
  const full = parts.join('/')
  if (!full.startsWith(root + '/') || full.length === root.length + 1) return null
  return vaultImagePrefix + full.slice(root.length + 1).split('/').map(encodeURIComponent).join('/')
}
