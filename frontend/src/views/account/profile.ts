/** The user's profile as the back end keeps it: a JSON text. */

export interface Profile {
  fullName: string
  email: string
  jobTitle: string
  company: string
  /** An image address (https or data:), or ''. */
  avatar: string
}

export const emptyProfile: Profile = { fullName: '', email: '', jobTitle: '', company: '', avatar: '' }

/** The profile in a JSON text; missing or non-text fields are empty, and text that is not an object gives the empty profile. */
export function parseProfile(text: string): Profile {
  let value: unknown
  try {
    value = JSON.parse(text || '{}')
  } catch {
    return { ...emptyProfile }
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { ...emptyProfile }
  const o = value as Record<string, unknown>
  const pick = (k: keyof Profile) => (typeof o[k] === 'string' ? (o[k] as string) : '')
  return { fullName: pick('fullName'), email: pick('email'), jobTitle: pick('jobTitle'), company: pick('company'), avatar: pick('avatar') }
}

/** The profile as saved: fields trimmed. */
export function profileText(p: Profile): string {
  const t = (s: string) => s.trim()
  return JSON.stringify({ fullName: t(p.fullName), email: t(p.email), jobTitle: t(p.jobTitle), company: t(p.company), avatar: t(p.avatar) })
}

/** Up to two letters for the avatar circle: of the name's first and last words, else of the e-mail. */
export function initials(p: Pick<Profile, 'fullName' | 'email'>): string {
  const words = p.fullName.trim().split(/\s+/).filter(Boolean)
  const first = (w: string | undefined) => (w ? [...w][0]! : '')
  if (words.length) return (first(words[0]) + (words.length > 1 ? first(words[words.length - 1]) : '')).toUpperCase()
  return (first(p.email.trim()) || '?').toUpperCase()
}

/** Whether an avatar address may be shown: https images and inline image data only. */
export function showableAvatar(src: string): boolean {
  return /^https:\/\//i.test(src) || /^data:image\/(png|jpeg|gif|webp);base64,/i.test(src)
}
