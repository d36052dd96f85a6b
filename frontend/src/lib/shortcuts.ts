/** The global shortcuts, with Ctrl (Command on macOS). */
export type ShortcutAction = 'save' | 'preview' | 'newNote' | 'newFolder' | 'search' | 'openVault' | 'back' | 'forward'

export interface KeyLike {
  key: string
  ctrlKey: boolean
  metaKey: boolean
  shiftKey: boolean
  altKey: boolean
}

export function shortcutFor(event: KeyLike, mac: boolean): ShortcutAction | null {
  const mod = mac ? event.metaKey : event.ctrlKey
  if (!mod || event.altKey) return null
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key
  if (event.shiftKey) return key === 'n' ? 'newFolder' : null
  switch (key) {
    case 's':
      return 'save'
    case 'p':
    case '\\':
      return 'preview'
    case 'n':
      return 'newNote'
    case 'f':
    case 'k':
      return 'search'
    case 'o':
      return 'openVault'
    case '[':
      return 'back'
    case ']':
      return 'forward'
    default:
      return null
  }
}
