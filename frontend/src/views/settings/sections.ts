/** The settings view's sections, in order, and which of them a platform and a docs provider show. */

export interface SettingsSection {
  id: string
  title: string
  /** Only on this platform ("darwin") or never on it ("!darwin"); the title does not repeat it. */
  platform?: 'darwin' | '!darwin'
  /** Only with the local docs provider. */
  localOnly?: boolean
  intro: string
}

export const settingsSections: readonly SettingsSection[] = [
  { id: 'vaults', title: 'Local Vaults', intro: 'Switch to a recent vault, or open or create one.' },
  { id: 'provider', title: 'Docs provider', intro: 'Keep notes in this vault, in Google Docs or in iCloud.' },
  { id: 'google', title: 'Google', intro: 'Connect or disconnect your Google account.' },
  { id: 'ai', title: 'AI', intro: 'The hosted AI or a server of your own, and the AI features.' },
  { id: 'transcription', title: 'Transcription', intro: 'Hosted transcription, a model on this computer, or your own service.' },
  { id: 'integrations', title: 'Integrations', intro: 'Integration switches and the web clipper.' },
  { id: 'permissions', title: 'Permissions & Privacy', intro: 'What the AI and connected apps may change, and what they may read.' },
  { id: 'appearance', title: 'Appearance', intro: 'Theme and transparency.' },
  { id: 'meetings', title: 'Meetings', intro: 'Meeting reminders and the whiteboard server.' },
  { id: 'icloud', title: 'iCloud', intro: 'Docs and Drive through CloudKit, calendars and reminders through your Apple ID.' },
  { id: 'reminders', title: 'Apple Reminders', platform: '!darwin', intro: 'Apple Reminders itself runs on Apple devices.' },
  { id: 'reminders-sync', title: 'Apple Reminders Sync', platform: 'darwin', intro: 'Reminders stay in step with this vault.' },
  { id: 'backup', title: 'Automatic Backup', localOnly: true, intro: 'A one-way copy of the vault to a cloud remote about every 6 hours while the app is open.' },
  { id: 'encryption', title: 'Encryption', intro: 'Protect notes with a passphrase, and keep a backup of the key.' },
  { id: 'about', title: 'About', intro: 'Version, updates and usage analytics.' },
]

export function sectionsFor(platform: string, provider = 'local'): SettingsSection[] {
  return settingsSections.filter(
    (s) => (!s.platform || (s.platform === 'darwin') === (platform === 'darwin')) && (!s.localOnly || provider === 'local'),
  )
}
