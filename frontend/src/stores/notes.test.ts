import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { openVault } from '../testing/harness'
import { uninstall } from '../testing/fakeBackend'
import type { ShellGlobals } from '../api/client'
import { autosaveDelayMs, trashDelayMs } from './notes'
import { useEditorStore } from './editor'
import { useToastStore } from './toast'
import { useDialogStore } from './dialog'
import { useSearchStore } from './search'
import { useNavigationStore } from './navigation'
import { App } from '../api/client'
import type { FileTree } from '../api/operations'
import { visibleRows } from '../lib/tree'

const armor = '-----BEGIN PGP MESSAGE-----'

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  uninstall()
})

function messages(): string[] {
  return useToastStore().toasts.map((t) => t.message)
}

/** Answers the next dialog with `answer` (true confirms, text fills a prompt). */
async function answer(value: true | string): Promise<void> {
  await vi.advanceTimersByTimeAsync(0)
  const dialog = useDialogStore()
  if (typeof value === 'string') dialog.state.value = value
  dialog.submit()
}

describe('autosave', () => {
  it('writes once, 1.5 s after the last of 5 s of continuous typing', async () => {
    const { fake, notes } = await openVault({ 'a.md': '' })
    await notes.openNote('/vault/a.md')
    const editor = useEditorStore()
    let text = ''
    for (let t = 0; t < 5000; t += 100) {
      text += 'x'
      notes.onEdit(text)
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(fake.count('WriteFile')).toBe(0)
    await vi.advanceTimersByTimeAsync(autosaveDelayMs - 101)
    expect(fake.count('WriteFile')).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    // With the text the editor read: the back end refuses it if the file changed since.
    expect(fake.calls.filter((c) => c.op === 'WriteFile').map((c) => c.args)).toEqual([['/vault/a.md', text, '']])
    expect(editor.modified).toBe(false)
    expect(editor.saveState).toBe('saved')
  })

  it('keeps a note edited during its write modified and saves it again', async () => {
    const { fake, notes } = await openVault({ 'a.md': '' })
    await notes.openNote('/vault/a.md')
    const editor = useEditorStore()
    fake.latency = 400
    notes.onEdit('one')
    await vi.advanceTimersByTimeAsync(autosaveDelayMs + 100)
    expect(editor.saveState).toBe('saving')
    notes.onEdit('one two')
    await vi.advanceTimersByTimeAsync(300)
    expect(fake.nodes.get('/vault/a.md')?.content).toBe('one')
    expect(editor.modified).toBe(true)
    await vi.advanceTimersByTimeAsync(autosaveDelayMs + 400)
    expect(fake.nodes.get('/vault/a.md')?.content).toBe('one two')
    expect(editor.modified).toBe(false)
  })

  it('retries a failed autosave with one error toast, and flushes on switching notes', async () => {
    const { fake, notes } = await openVault({ 'a.md': '', 'b.md': 'B' })
    await notes.openNote('/vault/a.md')
    fake.failing.set('WriteFile', 'disk full')
    notes.onEdit('lost?')
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 3)
    expect(fake.count('WriteFile')).toBe(3)
    expect(messages()).toEqual(['Failed to save note'])

    fake.failing.clear()
    notes.onEdit('kept')
    await notes.openNote('/vault/b.md')
    expect(fake.nodes.get('/vault/a.md')?.content).toBe('kept')
    expect(notes.activeNote?.name).toBe('b.md')
  })
})

describe('the tree, folder by folder', () => {
  const files = { 'a.md': '', 'Projects/p.md': '', 'Projects/Old/o.md': '', 'Projects/Old/Deep/d.md': '', 'Empty/.keep': '', '.zariva-trash/t.md': '' }

  it('loads the top level first, a folder when it opens, and refreshes only what is open', async () => {
    const { fake, notes } = await openVault(files)
    const top = notes.fileTree?.children ?? []
    expect(top.map((c) => [c.entry.name, c.hasChildren ?? null, c.children ?? null])).toEqual([
      ['.zariva-trash', true, null],
      ['Empty', true, null],
      ['Projects', true, null],
      ['a.md', null, null],
    ])
    notes.expanded.add('/vault/Projects')
    await vi.advanceTimersByTimeAsync(0)
    notes.expanded.add('/vault/Projects/Old')
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.calls.map((c) => [c.op, ...c.args])).toEqual([
      ['GetFolder', '/vault/Projects'],
      ['GetFolder', '/vault/Projects/Old'],
    ])
    fake.calls.length = 0
    fake.addFile('/vault/Projects/new.md', '')
    await notes.onVaultChanged(['/vault/Projects/new.md'])
    expect(fake.calls.map((c) => c.args[0]).sort()).toEqual(['/vault', '/vault/Projects', '/vault/Projects/Old'])
    expect(fake.calls.every((c) => c.op === 'GetFolder')).toBe(true)

    // Every folder opened: what arrived folder by folder is the whole tree.
    notes.expanded.add('/vault/Projects/Old/Deep')
    notes.expanded.add('/vault/Empty')
    notes.expanded.add('/vault/.zariva-trash')
    await vi.advanceTimersByTimeAsync(0)
    const strip = (t: FileTree): unknown => ({ ...t, hasChildren: undefined, children: t.children?.map(strip) })
    expect(strip(notes.fileTree!)).toEqual(strip(await App.GetFileTree('/vault')))
  })

  it('never shows a moved entry twice when its new folder opens during the move', async () => {
    const { fake, notes } = await openVault(files)
    fake.latency = 100
    const moved = notes.moveEntry('/vault/a.md', '/vault/Projects')
    // Opened once the move is made, before the tree is read again.
    await vi.advanceTimersByTimeAsync(150)
    notes.expanded.add('/vault/Projects')
    let most = 0
    for (let t = 0; t < 600; t += 10) {
      most = Math.max(most, visibleRows(notes.fileTree, notes.expanded).filter((r) => r.node.entry.name === 'a.md').length)
      await vi.advanceTimersByTimeAsync(10)
    }
    expect(await moved).toBe(true)
    expect(most).toBe(1)
    expect(visibleRows(notes.fileTree, notes.expanded).map((r) => r.node.entry.path)).toContain('/vault/Projects/a.md')
  })

  it('opens the folders of a search hit, and lists note paths once until the tree changes', async () => {
    const { fake, notes } = await openVault(files)
    // Chosen while another view shows: the hit opens in Notes.
    useNavigationStore().goTo('tags')
    useSearchStore().choose({ path: '/vault/Projects/Old/o.md', name: 'o.md', snippet: '', score: 1, tags: null, pinned: false, encrypted: false })
    await vi.advanceTimersByTimeAsync(0)
    expect(useNavigationStore().currentView).toBe('notes')
    expect(notes.activeNote?.path).toBe('/vault/Projects/Old/o.md')
    expect(notes.fileTree?.children?.find((c) => c.entry.name === 'Projects')?.children?.find((c) => c.entry.name === 'Old')?.children?.map((c) => c.entry.name)).toEqual(['Deep', 'o.md'])
    expect(fake.count('GetFileTree')).toBe(0)

    expect(await notes.listNotePaths()).toEqual(['/vault/Projects/Old/Deep/d.md', '/vault/Projects/Old/o.md', '/vault/Projects/p.md', '/vault/a.md'])
    await notes.listNotePaths()
    expect(fake.count('ListNotePaths')).toBe(1)
    fake.addFile('/vault/b.md', '')
    await notes.onVaultChanged(['/vault/b.md'])
    expect(await notes.listNotePaths()).toContain('/vault/b.md')
    expect(fake.count('ListNotePaths')).toBe(2)
  })
})

describe('changes made outside', () => {
  /** Another program rewrites the file; the back end then reports the path. */
  async function outside(notes: Awaited<ReturnType<typeof openVault>>['notes'], fake: Awaited<ReturnType<typeof openVault>>['fake'], path: string, text: string | null) {
    if (text === null) fake.nodes.delete(path)
    else fake.addFile(path, text)
    await notes.onVaultChanged([path])
  }

  it('reloads a clean note and leaves the note alone after its own save', async () => {
    const { fake, notes } = await openVault({ 'a.md': 'one' })
    await notes.openNote('/vault/a.md')
    const editor = useEditorStore()
    await outside(notes, fake, '/vault/a.md', 'two')
    expect(editor.content).toBe('two')
    expect(notes.activeNote?.content).toBe('two')
    expect(editor.modified).toBe(false)

    notes.onEdit('three')
    await vi.advanceTimersByTimeAsync(autosaveDelayMs)
    const reads = fake.count('ReadFile')
    await notes.onVaultChanged(['/vault/a.md'])
    expect(fake.count('ReadFile')).toBe(reads + 1)
    expect(notes.conflict).toBeNull()
    expect(editor.content).toBe('three')
  })

  it('asks before anything is written when the note has unsaved edits', async () => {
    const { fake, notes } = await openVault({ 'a.md': 'one', 'b.md': 'B' })
    await notes.openNote('/vault/a.md')
    const editor = useEditorStore()
    notes.onEdit('mine')
    await outside(notes, fake, '/vault/a.md', 'theirs')
    expect(notes.conflict).toEqual({ path: '/vault/a.md', disk: 'theirs' })
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 3)
    expect(fake.count('WriteFile')).toBe(0)
    expect(fake.nodes.get('/vault/a.md')?.content).toBe('theirs')
    // Switching notes would drop the edits: refused until the user chooses.
    expect(await notes.openNote('/vault/b.md')).toBe(false)
    expect(notes.activeNote?.path).toBe('/vault/a.md')

    expect(await notes.keepMine()).toBe(true)
    expect(fake.nodes.get('/vault/a.md')?.content).toBe('mine')
    expect(notes.conflict).toBeNull()
    expect(editor.modified).toBe(false)

    notes.onEdit('mine again')
    await outside(notes, fake, '/vault/a.md', 'theirs again')
    await notes.loadTheirs()
    expect(editor.content).toBe('theirs again')
    expect(editor.modified).toBe(false)
    await vi.advanceTimersByTimeAsync(autosaveDelayMs * 2)
    expect(fake.nodes.get('/vault/a.md')?.content).toBe('theirs again')
  })

  it('an autosave over a note changed before the report arrived is refused and asks', async () => {
    const { fake, notes } = await openVault({ 'a.md': 'one' })
    await notes.openNote('/vault/a.md')
    notes.onEdit('mine')
    fake.addFile('/vault/a.md', 'theirs') // the report has not come yet
    await vi.advanceTimersByTimeAsync(autosaveDelayMs)
    expect(fake.nodes.get('/vault/a.md')?.content).toBe('theirs')
    expect(notes.conflict).toEqual({ path: '/vault/a.md', disk: 'theirs' })
    expect(messages()).toEqual([])
  })

  it('closes a clean note deleted outside, and offers to keep an edited one', async () => {
    const { fake, notes } = await openVault({ 'a.md': 'one', 'b.md': 'two' })
    await notes.openNote('/vault/a.md')
    await outside(notes, fake, '/vault/a.md', null)
    expect(notes.activeNote).toBeNull()
    expect(messages()).toEqual(['"a.md" was deleted or moved outside the app'])

    await notes.openNote('/vault/b.md')
    notes.onEdit('edited')
    await outside(notes, fake, '/vault/b.md', null)
    expect(notes.conflict).toEqual({ path: '/vault/b.md', disk: null })
    expect(await notes.keepMine()).toBe(true)
    expect(fake.nodes.get('/vault/b.md')?.content).toBe('edited')
  })
})

describe('opening', () => {
  it('puts the note first in the recent notes and shows the locked message for a locked note', async () => {
    const { notes } = await openVault({ 'a.md': 'A', 'secret.md': `${armor}\nhidden` })
    await notes.openNote('/vault/a.md')
    expect(notes.recentPaths[0]).toBe('/vault/a.md')
    expect(await notes.openNote('/vault/secret.md')).toBe(false)
    expect(notes.activeNote?.path).toBe('/vault/a.md')
    expect(messages()).toEqual(['This note is encrypted -- unlock the vault in Settings to view it'])
  })

  it('drops a read that finishes after the vault was locked', async () => {
    const { fake, notes, settings } = await openVault({ 'secret.md': `${armor}\nhidden` }, (f) => {
      f.hasKey = true
      f.unlocked = true
    })
    fake.latency = 100
    const opening = notes.openNote('/vault/secret.md')
    settings.vaultUnlocked = false
    await vi.advanceTimersByTimeAsync(100)
    expect(await opening).toBe(false)
    expect(notes.activeNote).toBeNull()
  })

  it('keeps only the latest of two overlapping opens', async () => {
    const { fake, notes } = await openVault({ 'a.md': 'A', 'b.md': 'B' })
    fake.latency = 50
    const first = notes.openNote('/vault/a.md')
    const second = notes.openNote('/vault/b.md')
    await vi.advanceTimersByTimeAsync(50)
    expect([await first, await second]).toEqual([false, true])
    expect(useEditorStore().content).toBe('B')
  })
})

describe('locking with an encrypted note open', () => {
  it('saves the edit, closes the note and says so', async () => {
    const { fake, notes } = await openVault({ 'secret.md': `${armor}\nold` }, (f) => {
      f.hasKey = true
      f.unlocked = true
    })
    await notes.openNote('/vault/secret.md')
    await vi.advanceTimersByTimeAsync(0)
    expect(notes.activeNote?.encrypted).toBe(true)
    notes.onEdit('new words')
    expect(await notes.lockVault()).toBe(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.nodes.get('/vault/secret.md')?.content).toBe(`${armor}\nnew words`)
    expect(notes.activeNote).toBeNull()
    expect(messages()).toEqual(['Vault locked -- the encrypted note was closed. Unlock to reopen it.'])
    expect(useToastStore().toasts[0]?.type).toBe('info')
  })

  it('warns when the edit could not be saved', async () => {
    const { fake, notes } = await openVault({ 'secret.md': `${armor}\nold` }, (f) => {
      f.hasKey = true
      f.unlocked = true
    })
    await notes.openNote('/vault/secret.md')
    await vi.advanceTimersByTimeAsync(0)
    notes.onEdit('new words')
    fake.failing.set('WriteFile', 'denied')
    await notes.lockVault()
    await vi.advanceTimersByTimeAsync(0)
    expect(notes.activeNote).toBeNull()
    expect(messages()).toEqual(['Vault locked -- the encrypted note was closed, but its unsaved edits could not be saved.'])
  })
})

describe('encrypting a note', () => {
  it.each([
    { state: 'without a vault key', hasKey: false, unlocked: false, refusal: 'Set up encryption first (see the shield icon in the title bar)' },
    { state: 'while the vault is locked', hasKey: true, unlocked: false, refusal: 'Unlock the vault first (see the lock icon in the title bar)' },
  ])('is refused $state, before any call', async ({ hasKey, unlocked, refusal }) => {
    const { fake, notes } = await openVault({ 'a.md': 'A' }, (f) => {
      f.hasKey = hasKey
      f.unlocked = unlocked
    })
    await notes.openNote('/vault/a.md')
    fake.calls.length = 0
    for (const run of [notes.encryptActiveNote, notes.decryptActiveNote]) {
      useToastStore().toasts.splice(0)
      expect(await run('/vault/a.md')).toBe(false)
      expect(messages()).toEqual([refusal])
    }
    expect(fake.calls).toEqual([])
  })
})

describe('deleting to the trash', () => {
  it('restores the entry with its name on Undo within 10 seconds', async () => {
    const { fake, notes } = await openVault({ 'Plan.md': 'P' })
    await notes.openNote('/vault/Plan.md')
    const done = notes.trashEntry('/vault/Plan.md')
    await answer(true)
    expect(await done).toBe(true)
    expect(fake.nodes.has('/vault/Plan.md')).toBe(false)
    expect(notes.activeNote).toBeNull()
    expect(notes.recentPaths).not.toContain('/vault/Plan.md')

    const toast = useToastStore().toasts.find((t) => t.message === 'Deleted Plan.md')
    await vi.advanceTimersByTimeAsync(trashDelayMs - 1000)
    toast?.action?.handler()
    await vi.advanceTimersByTimeAsync(2000)
    expect(fake.nodes.get('/vault/Plan.md')?.content).toBe('P')
    expect(fake.count('Delete')).toBe(0)
    expect(messages()).toContain('Restored Plan.md')
  })

  it('deletes the entry for good after 10 seconds without Undo', async () => {
    const { fake, notes } = await openVault({ 'Plan.md': 'P' })
    const done = notes.trashEntry('/vault/Plan.md')
    await answer(true)
    await done
    const trashed = [...fake.nodes.keys()].find((p) => p.startsWith('/vault/.zariva-trash/'))
    expect(trashed).toMatch(/\/\d+-Plan\.md$/)
    await vi.advanceTimersByTimeAsync(trashDelayMs)
    expect(fake.calls.filter((c) => c.op === 'Delete').map((c) => c.args[0])).toEqual([trashed])
    expect([...fake.nodes.keys()].filter((p) => p.endsWith('Plan.md'))).toEqual([])
  })

  it('does nothing when the confirmation is cancelled', async () => {
    const { fake, notes } = await openVault({ 'Plan.md': 'P' })
    const done = notes.trashEntry('/vault/Plan.md')
    await vi.advanceTimersByTimeAsync(0)
    expect(useDialogStore().state.message).toBe('Are you sure you want to delete "Plan.md"?')
    useDialogStore().cancel()
    expect(await done).toBe(false)
    expect(fake.count('Rename')).toBe(0)
  })
})

describe('renaming and moving', () => {
  it('refuses a name that exists in the target folder and changes nothing', async () => {
    const { fake, notes } = await openVault({ 'a.md': 'A', 'b.md': 'B' })
    expect(await notes.renameEntry('/vault/a.md', '/vault/b.md')).toBe(false)
    expect(messages()).toEqual(['"b.md" already exists there -- choose a different name or location'])
    expect(fake.count('Rename')).toBe(0)
  })

  it('follows the open note and the recent notes, and offers Undo', async () => {
    const { fake, notes } = await openVault({ 'dir/a.md': 'A' })
    await notes.openNote('/vault/dir/a.md')
    const done = notes.promptRename('/vault/dir')
    await answer('folder')
    await done
    expect(notes.activeNote).toMatchObject({ path: '/vault/folder/a.md', name: 'a.md' })
    expect(notes.recentPaths[0]).toBe('/vault/folder/a.md')
    const toast = useToastStore().toasts.find((t) => t.message === 'Renamed to folder')
    toast?.action?.handler()
    await vi.advanceTimersByTimeAsync(0)
    expect(fake.nodes.has('/vault/dir/a.md')).toBe(true)
    expect(messages()).toContain('Restored dir')
  })

  const moves: [string, string, string, boolean][] = [
    ['a folder onto its own subfolder', '/vault/dir', '/vault/dir/sub', false],
    ['a folder onto itself', '/vault/dir', '/vault/dir', false],
    ['a note onto its own folder', '/vault/dir/a.md', '/vault/dir', false],
    ['a note onto another folder', '/vault/dir/a.md', '/vault/other', true],
    ['a note onto the vault root', '/vault/dir/a.md', '/vault', true],
  ]
  it.each(moves)('moving %s', async (_name, source, dest, moved) => {
    const { fake, notes } = await openVault({ 'dir/a.md': 'A', 'dir/sub/': '', 'other/': '' })
    expect(await notes.moveEntry(source, dest)).toBe(moved)
    expect(fake.count('Rename')).toBe(moved ? 1 : 0)
  })
})

describe('creating and copying', () => {
  it('creates the next untitled note at the root and opens it', async () => {
    const { fake, notes } = await openVault({ 'Untitled.md': '' })
    expect(await notes.createNewNote()).toBe(true)
    expect(fake.calls.find((c) => c.op === 'CreateFile')?.args).toEqual(['/vault/Untitled 2.md'])
    expect(notes.activeNote?.path).toBe('/vault/Untitled 2.md')
  })

  it('duplicates Plan twice as "Plan copy.md" and "Plan copy 2.md" with the text given', async () => {
    const { fake, notes } = await openVault({ 'Plan.md': 'P' })
    await notes.duplicateNote('/vault/Plan.md', 'P1')
    await notes.duplicateNote('/vault/Plan.md', 'P2')
    expect(fake.nodes.get('/vault/Plan copy.md')?.content).toBe('P1')
    expect(fake.nodes.get('/vault/Plan copy 2.md')?.content).toBe('P2')
    expect(notes.activeNote?.path).toBe('/vault/Plan copy 2.md')
    expect(messages()).toContain('Duplicated as "Plan copy 2.md"')
  })

  it('writes the copy of an encrypted note encrypted', async () => {
    const { fake, notes } = await openVault({ 'secret.md': `${armor}\nS` }, (f) => {
      f.hasKey = true
      f.unlocked = true
    })
    await notes.duplicateNote('/vault/secret.md', 'S')
    expect(fake.count('WriteEncryptedFile')).toBe(1)
    expect(fake.count('CreateFile')).toBe(0)
  })

  it('refuses Save As outside the vault', async () => {
    const { fake, notes } = await openVault({ 'a.md': 'A' })
    await notes.openNote('/vault/a.md')
    fake.addDir('/elsewhere')
    ;(window as unknown as ShellGlobals).go!.internal!.App!.SaveAsDialog = () => Promise.resolve('/elsewhere/a.md')
    expect(await notes.saveNoteAs('A')).toBe(false)
    expect(messages()).toEqual(['Save As only works inside your vault -- choose a folder inside the vault and try again'])
  })
})

describe('attachments', () => {
  it('copies the picked file beside the note and links to the copy by its new name', async () => {
    const { fake, notes } = await openVault({ 'dir/a.md': 'A', 'dir/attachments/photo.png': 'old' })
    await notes.openNote('/vault/dir/a.md')
    fake.pickedFile = '/home/user/photo.png'
    expect(await notes.attachFile()).toBe('[photo-1.png](attachments/photo-1.png)')
    expect(fake.calls.find((c) => c.op === 'ImportAttachment')?.args).toEqual(['/home/user/photo.png', '/vault/dir/a.md'])
    expect(messages()).toEqual(['Attached photo-1.png'])
  })

  const failures: [string, string, string][] = [
    ['the picker fails', 'SelectAttachmentFile', "Couldn't open the file picker"],
    ['the copy fails', 'ImportAttachment', "Couldn't attach that file"],
  ]
  it.each(failures)('inserts nothing when %s', async (_name, op, message) => {
    const { fake, notes } = await openVault({ 'a.md': 'A' })
    await notes.openNote('/vault/a.md')
    fake.pickedFile = '/home/user/x.txt'
    fake.failing.set(op, 'denied')
    expect(await notes.attachFile()).toBeNull()
    expect(messages()).toEqual([message])
  })

  it('does nothing on a cancelled pick', async () => {
    const { fake, notes } = await openVault({ 'a.md': 'A' })
    await notes.openNote('/vault/a.md')
    expect(await notes.attachFile()).toBeNull()
    expect(fake.count('ImportAttachment')).toBe(0)
  })
})
