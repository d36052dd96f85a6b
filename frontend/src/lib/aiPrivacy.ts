/**
 * Which note text may reach a model. Encrypted notes, notes marked
 * `sensitivity: health` and notes in the folders or with the tags excluded in
 * the privacy settings never do; when the settings cannot be read, no note
 * text is sent (the closed answer).
 */
import { App } from '../api/client'

export interface AIExclusions {
  aiExcludedFolders: string[]
  aiExcludedTags: string[]
}

/**
 * The scalar and list fields of a leading front-matter block (simple YAML
 * only). A byte-order mark and blank lines before it are not content: the
 * block after them counts, as the back end reads it.
 */
export function frontMatter(text: string): Record<string, string | string[]> {
  const out: Record<string, string | string[]> = {}
  const m = /^\uFEFF?[ \t\r\n]*---\r?\n([\s\S]*?)\r?\n(?:---|\.\.\.)\s*(?:\r?\n|$)/.exec(text)
  if (!m) return out
  let listKey = ''
  for (const line of (m[1] ?? '').split(/\r?\n/)) {
    const item = /^\s+-\s+(.*)$/.exec(line) ?? /^-\s+(.*)$/.exec(line)
    if (item && listKey) {
      ;(out[listKey] as string[]).push(unquote(uncomment(item[1] ?? '')))
      continue
    }
    const kv = /^([A-Za-z_][\w-]*)\s*:\s*(.*)$/.exec(line)
    if (!kv) continue
    // Keys are case-sensitive, as in YAML: "Tags" is not "tags".
    const key = kv[1] ?? ''
    const value = uncomment(kv[2] ?? '').trim()
    listKey = ''
    if (!value) {
      out[key] = []
      listKey = key
    } else if (value.startsWith('[') && value.endsWith(']')) {
      out[key] = value.slice(1, -1).split(',').map(unquote).filter(Boolean)
    } else out[key] = unquote(value)
  }
  return out
}

/** The value without a trailing " # comment". */
function uncomment(v: string): string {
  return v.replace(/\s+#.*$/, '')
}

/** Lower case of ASCII letters only, as the back end compares. */
function lowerAscii(v: string): string {
  return v.replace(/[A-Z]/g, (c) => c.toLowerCase())
}

function unquote(v: string): string {
  const t = v.trim()
  return t.length >= 2 && (t[0] === '"' || t[0] === "'") && t.endsWith(t[0]) ? t.slice(1, -1) : t
}

function list(v: string | string[] | undefined): string[] {
  if (v === undefined) return []
  return (Array.isArray(v) ? v : v.split(','))
    .map((s) => lowerAscii(s.trim().replace(/^#/, '').trim()))
    .filter(Boolean)
}

/** True when no AI feature may read this note. */
export function isExcludedFromAI(
  note: { path: string; content: string; encrypted: boolean },
  vault: string,
  exclusions: AIExclusions | null,
): boolean {
  if (note.encrypted || !exclusions) return true
  const fm = frontMatter(note.content)
  if (list(fm.sensitivity).includes('health')) return true
  const tags = new Set(list(fm.tags))
  if (exclusions.aiExcludedTags.some((t) => tags.has(lowerAscii(t.trim().replace(/^#/, '').trim())))) return true
  // Folders match whatever the case, as the back end's check does.
  const prefix = vault.endsWith('/') ? vault : vault + '/'
  const rel = lowerAscii(note.path.startsWith(prefix) ? note.path.slice(prefix.length) : note.path)
  return exclusions.aiExcludedFolders.some((f) => {
    const folder = lowerAscii(f.trim().replace(/^\/+|\/+$/g, ''))
    return folder !== '' && (rel === folder || rel.startsWith(folder + '/'))
  })
}

/** The privacy settings, or null (send nothing) when they cannot be read. */
export async function loadExclusions(): Promise<AIExclusions | null> {
  try {
    const p = await App.PermissionsGet()
    return { aiExcludedFolders: p.aiExcludedFolders ?? [], aiExcludedTags: p.aiExcludedTags ?? [] }
  } catch {
    return null
  }
}

export const encryptedRefusal = 'AI is off for encrypted notes -- their text is never sent to a model.'
export const excludedRefusal = 'AI is off for this note -- its privacy settings keep its text from any model.'

/** Why the open note's text may not go to a model, or null when it may. */
export async function aiRefusal(note: { path: string; encrypted: boolean } | null, content: string, vault: string): Promise<string | null> {
  if (!note || note.encrypted) return encryptedRefusal
  return isExcludedFromAI({ path: note.path, content, encrypted: note.encrypted }, vault, await loadExclusions()) ? excludedRefusal : null
}
