import { describe, expect, it } from 'vitest'
import { hubApps } from './hub'
import { automationSets, blankOptions, createdGroups, foundLine, isSetUp, nextStepCard, provisionRequest } from './setup'

describe('guided setup', () => {
  it('sends only the options a set offers', () => {
    const o = { ...blankOptions(true), note: ' Lists/Shop.md ', folder: 'Docs', cloudProvider: 'dropbox', cloudFolder: ' Team ', exportMode: 'pdf', googleTasks: true }
    const byId = (id: string) => automationSets.find((s) => s.id === id)!
    expect(provisionRequest(byId('shopping_reminders'), o)).toEqual({ setId: 'shopping_reminders', noteRelPath: 'Lists/Shop.md', targetGoogleTasks: true })
    expect(provisionRequest(byId('cloud_mirror'), o)).toEqual({ setId: 'cloud_mirror', destSubfolder: 'Docs', cloudProvider: 'dropbox', cloudFolder: 'Team', exportMode: 'pdf' })
    expect(provisionRequest(byId('recommended_bundle'), o)).toEqual({ setId: 'recommended_bundle', useDefaultInboxFolder: true, targetGoogleTasks: true, exportMode: 'pdf' })
  })

  it.each([
    ['Optional: connect your iCloud Reminders app-specific password if you want two-way iCloud sync on Windows or Linux.', 'sync-icloud-reminders'],
    ['Connect Jira, monday.com, Todoist, GitHub, or Linear whenever you are ready — your Work Tasks note and recipe are already active.', 'sync-work'],
    ['Optional: pick a drop folder on this computer to automatically turn dropped files into notes in Inbox/.', 'sync-inbox'],
    ["Click 'Choose folder' on Inbox folder and PDFs to pick where you drop incoming files.", 'sync-inbox'],
    ['Choose your cloud sync folder to finish pairing Shared Docs/.', 'sync-pairing'],
    ['Ready to import: pick an Apple Notes folder, an exported Markdown/HTML folder, or a Google Takeout Keep .zip file.', 'sync-notes-import'],
    ['Connect Home Assistant, Bosch/Siemens Home Connect, Samsung SmartThings, or LG ThinQ to start automatic restock alerts.', 'sync-smart-home'],
    ['Drop in an Apple Health export.zip anytime to populate Journal/ — Health notes stay 100% local and are never sent to AI or cloud apps.', 'sync-health'],
    ['Something else entirely', undefined],
  ])('links %j to its card', (step, section) => {
    expect(nextStepCard(step)?.section).toBe(section)
    if (section) expect(hubApps.some((a) => a.section === section) || section === 'sync-icloud-reminders').toBe(true)
  })

  it('counts the bundle set up once each of its sets is, the mirror only with a drive', () => {
    const drives = (available: boolean) => [{ provider: 'dropbox', label: 'Dropbox', available }]
    const three = ['inbox_receipts', 'work_tasks', 'shopping_reminders']
    expect(isSetUp('recommended_bundle', { provisionedSetIds: three, detectedCloudDrives: drives(false) })).toBe(true)
    expect(isSetUp('recommended_bundle', { provisionedSetIds: three, detectedCloudDrives: drives(true) })).toBe(false)
    expect(isSetUp('recommended_bundle', { provisionedSetIds: [...three, 'cloud_mirror'], detectedCloudDrives: drives(true) })).toBe(true)
    expect(isSetUp('work_tasks', { provisionedSetIds: three, detectedCloudDrives: [] })).toBe(true)
    expect(isSetUp('cloud_mirror', null)).toBe(false)
  })

  it('groups what a set created and says what an item found', () => {
    const r = { setId: 'inbox_receipts', enabledFlags: ['filesAutomation'], createdNotes: [], createdFolders: ['Inbox', 'Receipts'], createdRecipes: [], autoActions: [], nextSteps: [] }
    expect(createdGroups(r)).toEqual([{ label: 'Turned on', items: ['Inbox folder and PDFs'] }, { label: 'Folders', items: ['Inbox/', 'Receipts/'] }])
    expect(foundLine({ found: ['OneDrive', 'Dropbox'], denied: false })).toBe('Found OneDrive, Dropbox')
    expect(foundLine({ found: [], denied: true })).toBe('Permission was refused')
    expect(foundLine({ found: [], denied: false })).toBe('')
  })
})
