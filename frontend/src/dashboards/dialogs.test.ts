import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import WidgetEditorDialog from './editor/WidgetEditorDialog.vue'
import LiveDataWizard from './wizard/LiveDataWizard.vue'
import { mountCard, settle, type Mounted } from './cards/mount.testing'

let calls: [string, unknown[]][] = []
const answers: Record<string, (...args: unknown[]) => unknown> = {
  DashboardConnections: () => [{ id: 'apple.reminders', label: 'Apple Reminders', description: '', category: 'service', available: false, connected: false }],
  IntegrationsGet: () => JSON.stringify({ dashboardWebSources: { enabled: true } }),
  GoogleAuthStatus: () => false,
  GetMacRemindersSyncStatus: () => {
    throw new Error('Apple Reminders is unavailable on this platform')
  },
}
function bound(): unknown {
  return new Proxy(
    {},
    {
      get: (_t, name: string) => (...args: unknown[]) => {
        calls.push([name, args])
        return Promise.resolve().then(() => (answers[name] ? answers[name]!(...args) : null))
      },
    },
  )
}
let mounted: Mounted | null = null
beforeEach(() => {
  calls = []
  setActivePinia(createPinia())
  ;(window as unknown as { go: unknown }).go = { internal: { App: bound(), GoogleAPI: bound() } }
})
afterEach(() => mounted?.unmount())

function input(el: Element, value: string): void {
  const field = el as HTMLInputElement
  field.value = value
  field.dispatchEvent(new Event('input'))
}
const labelled = (root: HTMLElement, text: string) =>
  [...root.querySelectorAll('label')].find((l) => l.querySelector('.vf-label')?.textContent?.startsWith(text))!.querySelector('input, select, textarea')!

describe('dialogs', () => {
  it('the editor picks a type and saves its block; input problems stay in the dialog', async () => {
    const saved: string[] = []
    mounted = mountCard(WidgetEditorDialog, { widget: null, takenIds: ['countdown'], columns: 12, saving: false, error: '', onSave: (b: string) => saved.push(b) })
    const el = mounted.el
    ;[...el.querySelectorAll('button')].find((b) => b.textContent?.includes('Countdown'))!.click()
    await settle()
    expect((labelled(el, 'Widget ID') as HTMLInputElement).value).toBe('countdown-2')
    input(labelled(el, 'Height'), '20')
    el.querySelector('form')!.dispatchEvent(new Event('submit'))
    await settle()
    expect(el.querySelector('[role="alert"]')?.textContent).toBe('Height must be a whole number from 1 to 12')
    input(labelled(el, 'Height'), '2')
    el.querySelector('form')!.dispatchEvent(new Event('submit'))
    await settle()
    expect(saved).toHaveLength(1)
    expect(saved[0]).toMatch(/^id: "countdown-2"\ntype: "countdown"\nrows: 2\ndate: "\d{4}-\d\d-\d\d"\n$/)
    // A number prop typed into its number input is written as a number.
    ;[...el.querySelectorAll('button')].find((b) => b.textContent === 'Back')!.click()
    await settle()
    ;[...el.querySelectorAll('button')].find((b) => b.textContent?.includes('Progress bar'))!.click()
    await settle()
    input(labelled(el, 'Target'), '2.5')
    el.querySelector('form')!.dispatchEvent(new Event('submit'))
    await settle()
    expect(saved[1]).toContain('\ntarget: 2.5\n')
    expect(mounted.problems).toEqual([])
  })

  it('the wizard shows Apple Reminders as unavailable and adds a notes widget to the target', async () => {
    mounted = mountCard(LiveDataWizard, { initialService: 'apple.reminders', target: { path: '/v/Dashboards/B.md', widgetIds: ['vault-notes'] } })
    await settle()
    const el = mounted.el
    const reminders = [...el.querySelectorAll<HTMLButtonElement>('[role="radio"]')].find((b) => b.textContent?.includes('Apple Reminders'))!
    expect(reminders.disabled).toBe(true)
    expect(reminders.textContent).toContain('Unavailable')
    expect(el.textContent).not.toContain('Reminders permission needed')
    ;[...el.querySelectorAll<HTMLButtonElement>('[role="radio"]')].find((b) => b.textContent?.includes('Your notes'))!.click()
    await settle()
    input(labelled(el, 'Folder filter'), 'Projects')
    el.querySelector('form')!.dispatchEvent(new Event('submit'))
    await settle()
    const upsert = calls.find((c) => c[0] === 'DashboardUpsertWidget')!
    expect(upsert[1]).toEqual([
      '/v/Dashboards/B.md',
      'id: "vault-notes-2"\ntype: "list"\ntitle: "Vault notes"\nspan: 6\nrows: 2\nsubtitleField: "date"\ntitleField: "title"\nsource: {"kind":"vault.notes","query":"folder:Projects","limit":12}\n',
    ])
    expect(mounted.events).toEqual([])
    expect(mounted.problems).toEqual([])
  })
})
