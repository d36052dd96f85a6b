/**
 * The UI over an in-memory sample vault, for looking at it without the
 * desktop app: `npm run dev`, then /dev/sample.html. Query parameters:
 * theme=light|dark|system|google, open=<vault-relative note>, view=<view id>,
 * google (a connected Google account), drive / icloud (a connected sample
 * Drive or iCloud store in the notes view), provider=<docs provider>.
 */
import { FakeBackend } from '../src/testing/fakeBackend'
import { keys } from '../src/lib/storage'
import { sampleDrive, sampleICloud } from '../src/testing/sampleDocs'

const params = new URLSearchParams(location.search)
if (!params.has('keep')) localStorage.clear()
localStorage.setItem(keys.theme, params.get('theme') ?? 'light')
localStorage.setItem(keys.welcomeTour, '2')

const fake = new FakeBackend(
  {
    'Inbox.md': '# Inbox\n\n- [ ] Call the printer shop\n- [x] Send the invoice\n',
    '01_Projects/Garden plan.md':
      '# Garden plan\n\nThe beds by the **south fence** get the most sun, so the *tomatoes* go there this year.\n\n## To do\n\n- [x] Order seed potatoes\n- [ ] Fix the rain barrel tap\n- [ ] Mulch the strawberries\n\n## Layout\n\n| Bed | Crop |\n| --- | --- |\n| 1 | Tomatoes |\n| 2 | Beans |\n\n---\n\n> Plant garlic before the first frost.\n\n```python\nfor bed in beds:\n    water(bed, litres=4)\n```\n',
    '01_Projects/Kitchen renovation.md': '# Kitchen renovation\n',
    '02_Areas/Health.md': '---\ntags: [health, home]\n---\n# Health\n',
    '02_Areas/Finances/Budget 2026.md': '---\ntags: [finance, home]\n---\n# Budget\n',
    'Journal/2026-12-20.md': '---\ntags: [journal, weekend]\n---\n# Saturday\n',
    'Journal/2026-12-21.md': '---\ntags: [journal, weekend, Home]\n---\n# Sunday\n',
    'Reading list.md': '# Reading list\n',
    'Diagrams.md':
      '# Release flow\n\nThe flow below goes from a draft to a [[Garden plan|planted bed]]; see https://example.org for more, [the photo](attachments/photo.png) or [[Nowhere]].\n\n```mermaid\nflowchart LR\n  A[Draft] --> B{Review}\n  B -->|ok| C[Publish]\n  B -->|changes| A\n```\n\nThe area of a circle is $A = \\pi r^2$, and in general\n\n$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n\n```typescript\nexport function area(r: number): number {\n  return Math.PI * r ** 2 // square metres\n}\n```\n\n<span style="color: #C5221F; background: url(https://x/a.png)">Styled text</span>\n\n![draw.io diagram](data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAYAAAAMJL+VAAAAWHRFWHRteGZpbGUAJTNDbXhmaWxlJTNFJTNDZGlhZ3JhbSUyMG5hbWUlM0QlMjJQYWdlLTElMjIlM0Vib3glM0MlMkZkaWFncmFtJTNFJTNDJTJGbXhmaWxlJTNFPip9yAAAAB5JREFUeJxj0M9//Z+WmGHUglELRi0YtWDUgqFgAQDhkMwuBRCmYwAAAABJRU5ErkJggg==)\n',
    'Scripts.md': '# Scripts\n\n```python\nprint("hello from python")\n```\n\n```sql\nselect 1;\n```\n',
    'Private.md': '-----BEGIN PGP MESSAGE-----\nsecret',
    'attachments/photo.png': 'png',
    '.workspace-settings/config.json': '{}',
  },
  '/home/ada/Notes',
)
fake.defaultVault = '/home/ada/Notes'
fake.hasKey = true
fake.unlocked = params.has('unlocked')
fake.versions.set('/home/ada/Notes/01_Projects/Garden plan.md', [
  { meta: { id: 'v2', timestamp: '2026-12-20T17:42:00Z', size: 356, encrypted: false }, content: '# Garden plan\n\nThe beds by the **south fence** get the most sun.\n\n## To do\n\n- [ ] Order seed potatoes\n- [ ] Fix the rain barrel tap\n' },
  { meta: { id: 'v1', timestamp: '2026-12-18T09:05:00Z', size: 2310, encrypted: false }, content: '# Garden plan\n' },
])
// ai: the AI operations answer as the sample's scripted assistant instead of "unavailable".
fake.aiAvailable = params.has('ai')
// google: a connected Google account with calendars, events and tasks around today.
if (params.has('google')) fake.seedGoogle()
// localserver: a build of the local transcription server is published for this platform, with two models.
if (params.has('localserver')) {
  Object.assign(fake.localStatus, { platformSupported: true, platform: 'darwin/arm64' })
  fake.localModels = [
    { size: 'base', fileName: 'ggml-base.bin', label: 'Base', approxBytes: 148000000, description: 'Fastest setup, lowest accuracy. Good for quick notes and short recordings.' },
    { size: 'small', fileName: 'ggml-small.bin', label: 'Small', approxBytes: 500000000, description: 'Balanced speed and accuracy for everyday meetings.' },
  ]
}
// capture: meeting capture works (as on macOS) and every recording is heard as one sentence.
if (params.has('capture')) {
  fake.captureSupported = true
  fake.transcript = 'Ada will send the draft by Friday.'
}
// update: a newer release is found; offline: the update check fails; rclone: rclone is not installed.
if (params.has('update'))
  fake.update = {
    currentVersion: 'v0.9.0', latestVersion: 'v0.10.0', updateAvailable: true, downloadUrl: 'https://downloads.zarovarazuvu.app/v0.10.0/app.tar.gz',
    releasePageUrl: 'https://zarovarazuvu.app/download', sha256: 'ab', publishedAt: '2026-12-20', majorUpdate: false, canInstallInPlace: true, installBlockedReason: '',
  }
if (params.has('offline')) fake.failing.set('CheckForAppUpdate', 'fetching update manifest: no network')
if (params.has('rclone')) fake.rclone = { installed: false, remotes: [] }
// tags: the tag operations answer from the sample notes' front matter.
fake.tagsAvailable = params.has('tags')
// drive / icloud: a connected sample Drive or iCloud store, shown in the notes view.
if (params.has('drive')) {
  fake.drive = sampleDrive()
  localStorage.setItem(keys.docsProvider, 'google')
}
// word: a Word file in the sample Drive (word=view: one the user may only view).
if (params.has('word') && fake.drive) {
  const p = (text: string, extra: object = {}) => ({ ...extra, runs: [{ text }] })
  fake.seedWord('word-report', 'Quarterly report.docx', [
    { id: 'b0', paragraph: p('Quarterly report', { styleId: 'Heading1' }) },
    { id: 'b1', paragraph: { runs: [{ text: 'Sales grew ' }, { text: 'twelve per cent', bold: true }, { text: ' this quarter.' }] } },
    { id: 'b2', locked: 'complexTable', text: 'Region | Sales' },
    { id: 'b3', paragraph: p('Hire two people', { listKind: 'bullet' }) },
    { id: 'b4', image: { partName: 'word/media/image1.png', contentType: 'image/png', alt: 'Sales chart' } },
  ], params.get('word') !== 'view')
}
if (params.has('icloud')) {
  fake.icloud = sampleICloud()
  localStorage.setItem(keys.docsProvider, 'icloud')
}
if (params.get('provider')) localStorage.setItem(keys.docsProvider, params.get('provider')!)
fake.install()
// Browser tests drive the fake through this handle.
;(window as unknown as { sampleBackend: FakeBackend }).sampleBackend = fake

await import('../src/main')
const { useNotesStore } = await import('../src/stores/notes')
const { useNavigationStore } = await import('../src/stores/navigation')
const notes = useNotesStore()
for (let i = 0; i < 50 && !notes.fileTree; i++) await new Promise((r) => setTimeout(r, 20))
const open = params.get('open') ?? (params.has('empty') ? '' : '01_Projects/Garden plan.md')
if (open) {
  notes.expanded.add('/home/ada/Notes/01_Projects')
  await notes.openNote(`/home/ada/Notes/${open}`)
}
if (params.has('preview')) (await import('../src/stores/editor')).useEditorStore().previewEnabled = true
const view = params.get('view')
if (view) useNavigationStore().goTo(view as never)
