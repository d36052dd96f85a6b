/** The guided setup's texts: the preflight items, the automation sets and their options, and where a next step leads. */
import type { IntegrationReadiness, SyncHubDiscovery, SyncHubProvisionSetRequest, SyncHubProvisionSetResult } from '../../api/operations'

export const readinessLabels: Record<string, string> = {
  ready: 'Ready',
  signin: 'Sign in',
  permission: 'Needs permission',
  manual: 'Do it by hand',
}

export function readinessLabel(state: string): string {
  return readinessLabels[state] ?? state
}

const itemTitles: Record<string, string> = {
  reminders: 'Apple Reminders',
  icloudLists: 'iCloud reminder lists',
  jira: 'Jira Cloud',
  monday: 'monday.com',
  workApps: 'Work apps',
  drives: 'Cloud drives',
  files: 'Inbox folder',
  notesImport: 'Apple Notes',
  keep: 'Google Keep',
  health: 'Health',
  smartHome: 'Smart home',
}

export function itemTitle(id: string): string {
  return itemTitles[id] ?? id
}

/** What the item found, in one line; '' when nothing. */
export function foundLine(item: Pick<IntegrationReadiness, 'found' | 'denied'>): string {
  const found = item.found.length ? `Found ${item.found.join(', ')}` : ''
  return item.denied ? [found, 'Permission was refused'].filter(Boolean).join(' · ') : found
}

/** An option a set offers; each maps onto a key of the request. */
export type SetOption = 'note' | 'folder' | 'defaultInbox' | 'cloud' | 'exportMode' | 'googleTasks'

export interface AutomationSet {
  id: string
  title: string
  description: string
  options: SetOption[]
  /** The set's default note or folder, shown as the field's placeholder. */
  defaultNote?: string
  defaultFolder?: string
}

export const automationSets: readonly AutomationSet[] = [
  { id: 'recommended_bundle', title: 'Recommended bundle', description: 'Shopping list, inbox folder, work tasks and, when a cloud drive is found, a cloud mirror.', options: ['defaultInbox', 'googleTasks', 'exportMode'] },
  { id: 'shopping_reminders', title: 'Shopping & Reminders', description: 'A shopping checklist and the recipe that fills it.', options: ['note', 'googleTasks'], defaultNote: 'Shopping List.md' },
  { id: 'work_tasks', title: 'Work Tasks', description: 'One checklist for the issues and tasks of your connected work apps.', options: ['note'], defaultNote: 'Work Tasks.md' },
  { id: 'inbox_receipts', title: 'Inbox & receipts', description: 'Inbox and Receipts folders, and a drop folder on this computer.', options: ['folder', 'defaultInbox'], defaultFolder: 'Inbox' },
  { id: 'cloud_mirror', title: 'Cloud mirror', description: 'A vault folder kept in step with a folder of your cloud drive.', options: ['folder', 'cloud', 'exportMode'], defaultFolder: 'Shared Docs' },
  { id: 'notes_migration', title: 'Note imports', description: 'A folder for notes brought in from other note apps.', options: ['folder'], defaultFolder: 'Imported Notes' },
  { id: 'smart_home_lists', title: 'Smart-home lists', description: 'Shopping and home-maintenance checklists your appliances add to.', options: ['note'], defaultNote: 'Shopping List.md' },
  { id: 'private_health_journal', title: 'Private health journal', description: 'A journal folder and a morning sleep summary in your daily note.', options: ['folder'], defaultFolder: 'Journal' },
]

/**
 * Whether the snapshot finds the set set up; the bundle is when each of its
 * sets is (the cloud mirror only while a cloud drive is found).
 */
export function isSetUp(id: string, d: Pick<SyncHubDiscovery, 'provisionedSetIds' | 'detectedCloudDrives'> | null): boolean {
  if (!d) return false
  if (id !== 'recommended_bundle') return d.provisionedSetIds.includes(id)
  const members = ['shopping_reminders', 'inbox_receipts', 'work_tasks']
  if (d.detectedCloudDrives.some((c) => c.available)) members.push('cloud_mirror')
  return members.every((m) => d.provisionedSetIds.includes(m))
}

export const exportModes = [
  { value: 'md', label: 'Markdown' },
  { value: 'pdf', label: 'PDF' },
  { value: 'docx', label: 'Word document' },
] as const

/** What the user filled in for a set. */
export interface SetOptions {
  note: string
  folder: string
  defaultInbox: boolean
  cloudProvider: string
  cloudFolder: string
  exportMode: string
  googleTasks: boolean
}

export function blankOptions(defaultInbox: boolean): SetOptions {
  return { note: '', folder: '', defaultInbox, cloudProvider: '', cloudFolder: '', exportMode: 'md', googleTasks: false }
}

/** The request for a set: only the keys of the options it offers. */
export function provisionRequest(set: Pick<AutomationSet, 'id' | 'options'>, o: SetOptions): SyncHubProvisionSetRequest {
  const r: SyncHubProvisionSetRequest = { setId: set.id }
  for (const option of set.options) {
    if (option === 'note') r.noteRelPath = o.note.trim()
    if (option === 'folder') r.destSubfolder = o.folder.trim()
    if (option === 'defaultInbox') r.useDefaultInboxFolder = o.defaultInbox
    if (option === 'googleTasks') r.targetGoogleTasks = o.googleTasks
    if (option === 'exportMode') r.exportMode = o.exportMode
    if (option === 'cloud') {
      r.cloudProvider = o.cloudProvider
      r.cloudFolder = o.cloudFolder.trim()
    }
  }
  return r
}

const switchLabels: Record<string, string> = {
  workConnectors: 'Work apps',
  filesAutomation: 'Inbox folder and PDFs',
  twoDriveSync: 'Cloud folders',
  notesBridges: 'Apple Notes and Google Keep',
  smartHome: 'Smart home',
  mcpClient: 'AI tool servers',
}

export function switchLabel(name: string): string {
  return switchLabels[name] ?? name
}

/** What a set created, as labelled groups; groups without entries are left out. */
export function createdGroups(r: SyncHubProvisionSetResult): { label: string; items: string[] }[] {
  return [
    { label: 'Turned on', items: r.enabledFlags.map(switchLabel) },
    { label: 'Notes', items: r.createdNotes },
    { label: 'Folders', items: r.createdFolders.map((f) => `${f}/`) },
    { label: 'Recipes', items: r.createdRecipes },
  ].filter((g) => g.items.length > 0)
}

/** The card of the Integrations tab a next step is done on, by how the step begins. */
const stepCards: { prefix: string; section: string; label: string }[] = [
  { prefix: 'Optional: connect your iCloud Reminders', section: 'sync-icloud-reminders', label: 'iCloud reminder lists' },
  { prefix: 'Connect Jira', section: 'sync-work', label: 'Work connectors' },
  { prefix: 'Optional: pick a drop folder', section: 'sync-inbox', label: 'Inbox folders' },
  { prefix: "Click 'Choose folder'", section: 'sync-inbox', label: 'Inbox folders' },
  { prefix: 'Choose your cloud sync folder', section: 'sync-pairing', label: 'Cloud folders' },
  { prefix: 'Ready to import', section: 'sync-notes-import', label: 'Note imports' },
  { prefix: 'Connect Home Assistant', section: 'sync-smart-home', label: 'Smart home' },
  { prefix: 'Drop in an Apple Health export', section: 'sync-health', label: 'Health' },
]

export function nextStepCard(step: string): { section: string; label: string } | null {
  const card = stepCards.find((c) => step.startsWith(c.prefix))
  return card ? { section: card.section, label: card.label } : null
}
