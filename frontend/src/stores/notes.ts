import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { App, errorText, onEvent, RequestCounter } from '../api/client'
import { isBackendError } from '../api/errors'
import { attempt } from '../kit/attempt'
import type { FileEntry, FileTree } from '../api/operations'
import { duplicateName, nextUntitledName } from '../lib/naming'
import { attachmentLink } from '../lib/inserts'
import { keys, pushRecent, readStringList, recentNotesCap, writeJson } from '../lib/storage'
import { baseName, dirName, isInside, joinPath } from '../lib/views'
import { useDialogStore } from './dialog'
import { useEditorStore } from './editor'
import { useSettingsStore } from './settings'
import { useToastStore } from './toast'

export interface ActiveNote {
  path: string
  name: string
  content: string
  frontmatter: Record<string, unknown>
  tags: string[]
  pinned: boolean
  created: number | null
  encrypted: boolean
}

/** An entry waiting in the trash folder until its timer deletes it for good. */
export interface TrashRecord {
  originalPath: string
  trashPath: string
  name: string
  timer: ReturnType<typeof setTimeout> | null
}

export type SaveResult = 'saved' | 'stale' | 'failed' | 'conflict'

/** The open note changed on disk while it had unsaved edits: the user chooses which text stays. */
export interface NoteConflict {
  path: string
  /** The note's text on disk now; null when the file is gone. */
  disk: string | null
}

export const autosaveDelayMs = 1500
export const trashDelayMs = 10_000
export const trashFolder = '.zariva-trash'


/** A new front matter is not parsed here; the preview's Part reads it. */
function noteRecord(path: string, content: string): ActiveNote {
  return { path, name: baseName(path), content, frontmatter: {}, tags: [], pinned: false, created: null, encrypted: false }
}

/** `node` with the loaded folders' entries below it. */
function joinLoaded(node: FileTree, loaded: ReadonlyMap<string, FileTree[]>): FileTree {
  const kids = loaded.get(node.entry.path)
  if (!kids) return node
  return { ...node, children: kids.map((c) => (c.entry.isDir ? joinLoaded(c, loaded) : c)) }
}

/** The vault's notes: opening, saving, creating, moving, deleting and encrypting them. */
export const useNotesStore = defineStore('notes', () => {
  const activeNote = ref<ActiveNote | null>(null)
  /** The vault folder's node, without its children. */
  const treeRoot = shallowRef<FileTree | null>(null)
  /** The entries of each folder loaded so far, by folder path: the tree arrives folder by folder. */
  const folders = shallowRef<ReadonlyMap<string, FileTree[]>>(new Map())
  /** The tree as far as it is loaded: a folder not loaded yet has no children, only `hasChildren`. */
  const fileTree = computed<FileTree | null>(() => (treeRoot.value ? joinLoaded(treeRoot.value, folders.value) : null))
  /** Every note's path, as the back end last listed them (see `ensureNotePaths`). */
  const notePaths = shallowRef<string[]>([])
  const files = shallowRef<FileEntry[]>([])
  const currentDir = ref('')
  const loading = ref(false)
  const treeError = ref('')
  const openingPath = ref('')
  const recentPaths = ref<string[]>(readStringList(keys.recentNotes, recentNotesCap))
  const expanded = ref<Set<string>>(new Set())
  const cutPath = ref('')
  /** Bumped when a new note wants the focus in its title. */
  const titleFocusRequest = ref(0)
  /** Counts the notes opened as visits: the history records one each time it moves. */
  const visits = ref(0)
  const conflict = ref<NoteConflict | null>(null)

  const toast = useToastStore()
  const editor = useEditorStore()
  const settings = useSettingsStore()
  const opens = new RequestCounter()
  const trash = new Set<TrashRecord>()

  watch(recentPaths, (v) => writeJson(keys.recentNotes, v), { deep: true })

  function vault(): string {
    return settings.vaultPath
  }

  function followRecent(from: string, to: string | null): void {
    recentPaths.value = recentPaths.value.flatMap((p) => {
      if (!isInside(p, from)) return [p]
      return to === null ? [] : [to + p.slice(from.length)]
    })
  }

  // ---- listing ----

  async function listFiles(folder: string): Promise<boolean> {
    try {
      files.value = (await App.ListFiles(folder)) ?? []
      currentDir.value = folder
      return true
    } catch {
      toast.error("Couldn't load your files -- check that the vault folder still exists and is accessible")
      return false
    }
  }

  /**
   * The vault folder and every folder open in it, read again; a folder that
   * can no longer be read is dropped, and a closed one is read again when it
   * opens. Null when the vault changed meanwhile.
   */
  async function fetchLoaded(root: string): Promise<{ top: FileTree; loaded: Map<string, FileTree[]> } | null> {
    const wanted = [...expanded.value].filter((p) => p !== root && isInside(p, root))
    treeFetches++
    const [top, ...rest] = await Promise.all([App.GetFolder(root), ...wanted.map((p) => App.GetFolder(p).catch(() => null))])
    if (root !== vault()) return null
    const loaded = new Map<string, FileTree[]>([[root, top.children ?? []]])
    wanted.forEach((p, i) => {
      const t = rest[i]
      if (t) loaded.set(p, t.children ?? [])
    })
    return { top: { ...top, children: undefined }, loaded }
  }

  /** Counts the reloads of the whole loaded tree begun. */
  let treeFetches = 0

  function showLoaded(got: { top: FileTree; loaded: Map<string, FileTree[]> } | null): void {
    if (!got) return
    treeRoot.value = got.top
    folders.value = got.loaded
    treeError.value = ''
    loadOpenedFolders()
  }

  const folderLoads = new Set<string>()

  /**
   * One opened folder's entries, kept only when no reload of the tree began
   * meanwhile: that reload follows a change (a move, say) and brings the
   * folder together with the rest, so the tree never shows an entry both
   * where it was and where it went. False when the answer was dropped.
   */
  async function loadFolder(root: string, path: string): Promise<boolean> {
    const fetches = treeFetches
    let t: FileTree
    try {
      t = await App.GetFolder(path)
    } catch {
      return true
    }
    if (root !== vault() || !expanded.value.has(path)) return true
    if (fetches !== treeFetches) return false
    folders.value = new Map(folders.value).set(path, t.children ?? [])
    return true
  }

  /** Loads the entries of opened folders not loaded yet. */
  function loadOpenedFolders(): void {
    const root = vault()
    if (!root || !treeRoot.value) return
    for (const path of expanded.value) {
      if (folders.value.has(path) || folderLoads.has(path) || !isInside(path, root)) continue
      folderLoads.add(path)
      void loadFolder(root, path).then((kept) => {
        folderLoads.delete(path)
        if (!kept) loadOpenedFolders()
      })
    }
  }

  watch(expanded, loadOpenedFolders, { deep: true })

  /** Opens the folders on the way to `path`, so that its row shows in the tree. */
  function reveal(path: string): void {
    const root = vault()
    if (!root || !isInside(path, root)) return
    for (let dir = dirName(path); dir !== root && isInside(dir, root); dir = dirName(dir)) expanded.value.add(dir)
  }

  let notePathsFresh = false
  let notePathsLoad: Promise<void> | null = null

  /** Lists every note's path unless the list is still current; a tree change makes it outdated. */
  function ensureNotePaths(): Promise<void> {
    if (notePathsFresh) return Promise.resolve()
    if (notePathsLoad) return notePathsLoad
    const root = vault()
    if (!root) return Promise.resolve()
    notePathsFresh = true
    notePathsLoad = App.ListNotePaths()
      .then(
        (paths) => {
          if (root === vault()) notePaths.value = paths ?? []
        },
        () => {
          notePathsFresh = false
        },
      )
      .finally(() => (notePathsLoad = null))
    return notePathsLoad
  }

  /** The paths of every note, listed again when the tree changed since. */
  async function listNotePaths(): Promise<string[]> {
    await ensureNotePaths()
    return notePaths.value
  }

  async function loadTree(root: string = vault()): Promise<boolean> {
    if (!root) return false
    loading.value = true
    notePathsFresh = false
    try {
      showLoaded(await fetchLoaded(root))
      return true
    } catch (err) {
      treeError.value = errorText(err, 'Failed to load file tree')
      toast.error('Failed to load file tree')
      return false
    } finally {
      loading.value = false
    }
  }

  async function reload(): Promise<void> {
    await loadTree()
    if (currentDir.value) await listFiles(currentDir.value)
  }

  let refreshing: Promise<void> | null = null
  let refreshAgain = false

  /** Reloads the tree and the listing after a change on disk, without a toast; runs of changes share one reload at a time. */
  function refreshTree(): Promise<void> {
    if (refreshing) {
      refreshAgain = true
      return refreshing
    }
    refreshing = (async () => {
      do {
        refreshAgain = false
        const root = vault()
        if (!root) break
        notePathsFresh = false
        try {
          showLoaded(await fetchLoaded(root))
          if (currentDir.value) files.value = (await App.ListFiles(currentDir.value)) ?? []
        } catch (err) {
          treeError.value = errorText(err, 'Failed to load file tree')
        }
      } while (refreshAgain)
    })().finally(() => (refreshing = null))
    return refreshing
  }

  // ---- opening and saving ----

  async function openNote(path: string, options: { record?: boolean } = {}): Promise<boolean> {
    if (conflict.value && activeNote.value?.path === conflict.value.path && editor.modified && path !== conflict.value.path) {
      toast.warning('This note changed outside the app -- choose Keep mine or Load theirs first')
      return false
    }
    if (activeNote.value && activeNote.value.path !== path) await flushAutosave()
    const n = opens.next()
    const wasUnlocked = settings.vaultUnlocked
    openingPath.value = path
    let text: string
    try {
      text = await App.ReadFile(path)
    } catch (err) {
      if (!opens.isLatest(n)) return false
      openingPath.value = ''
      toast.error(isBackendError(err, 'vaultLocked') ? 'This note is encrypted -- unlock the vault in Settings to view it' : 'Failed to open note')
      return false
    }
    if (!opens.isLatest(n) || openingPath.value !== path || (wasUnlocked && !settings.vaultUnlocked)) return false
    openingPath.value = ''
    conflict.value = null
    activeNote.value = noteRecord(path, text)
    editor.load(text)
    recentPaths.value = pushRecent(recentPaths.value, path, recentNotesCap)
    if (options.record !== false) visits.value++
    App.IsNoteEncrypted(path).then(
      (encrypted) => {
        if (activeNote.value?.path === path) activeNote.value.encrypted = encrypted
      },
      () => {},
    )
    return true
  }

  /**
   * Writes the open note only while the file still holds what the editor
   * last read or saved; another note's text is written as it is.
   */
  function writeNote(path: string, text: string): Promise<null> {
    const note = activeNote.value
    return note?.path === path ? App.WriteFile(path, text, note.content) : App.WriteFile(path, text)
  }

  /** A write refused because the file changed since it was read: the user is asked which text stays. */
  async function refusedAsChanged(path: string, err: unknown): Promise<boolean> {
    if (!isBackendError(err, 'noteChanged')) return false
    cancelAutosave()
    let disk: string | null = null
    try {
      disk = await App.ReadFile(path)
    } catch {
      disk = null
    }
    if (activeNote.value?.path === path) conflict.value = { path, disk }
    return true
  }

  async function saveNote(path: string, text: string, options: { quiet?: boolean } = {}): Promise<SaveResult> {
    try {
      await writeNote(path, text)
    } catch (err) {
      if (await refusedAsChanged(path, err)) return 'conflict'
      if (!options.quiet) toast.error('Failed to save note')
      return 'failed'
    }
    if (activeNote.value?.path === path) activeNote.value.content = text
    return 'saved'
  }

  let autosaveTimer: ReturnType<typeof setTimeout> | null = null
  let autosaveFailing = false

  function cancelAutosave(): void {
    if (autosaveTimer) clearTimeout(autosaveTimer)
    autosaveTimer = null
    editor.savePending = false
  }

  function scheduleAutosave(): void {
    cancelAutosave()
    // Nothing is written while the user has not chosen between the two texts.
    if (conflict.value && conflict.value.path === activeNote.value?.path) return
    editor.savePending = true
    autosaveTimer = setTimeout(() => void runAutosave(), autosaveDelayMs)
  }

  /** Writes the editor's text as it is now; "stale" when it changed during the write. */
  async function saveSnapshot(quiet: boolean): Promise<SaveResult> {
    const note = activeNote.value
    if (!note) return 'failed'
    const path = note.path
    const snapshot = editor.content
    editor.saving++
    let result: SaveResult
    try {
      result = await saveNote(path, snapshot, { quiet })
    } finally {
      savesSettled()
    }
    if (result !== 'saved') return result
    if (activeNote.value?.path !== path) return 'saved'
    if (editor.content === snapshot) {
      editor.modified = false
      return 'saved'
    }
    return 'stale'
  }

  async function runAutosave(): Promise<SaveResult> {
    cancelAutosave()
    const path = activeNote.value?.path
    // One toast per run of failures: retries would otherwise stack error toasts.
    const result = await saveSnapshot(autosaveFailing)
    autosaveFailing = result === 'failed'
    if ((result === 'stale' || result === 'failed') && activeNote.value?.path === path && editor.modified) scheduleAutosave()
    return result
  }

  /** Every change of the editor's text comes through here. */
  function onEdit(text: string): void {
    if (text === editor.content) return
    editor.content = text
    if (!activeNote.value) return
    editor.modified = true
    scheduleAutosave()
  }

  /** Saves a pending autosave at once. */
  async function flushAutosave(): Promise<SaveResult | null> {
    if (!autosaveTimer) return null
    return runAutosave()
  }

  /** Ctrl+S: save a modified note now, without a message. */
  async function saveNow(): Promise<void> {
    if (!activeNote.value || !editor.modified) return
    cancelAutosave()
    const result = await saveSnapshot(false)
    if ((result === 'stale' || result === 'failed') && editor.modified) scheduleAutosave()
  }

  /** The toolbar's Save command. */
  async function saveCommand(): Promise<boolean> {
    const note = activeNote.value
    if (!note) return false
    cancelAutosave()
    const path = note.path
    const snapshot = editor.content
    editor.saving++
    try {
      await writeNote(path, snapshot)
    } catch (err) {
      if (await refusedAsChanged(path, err)) return false
      toast.error(errorText(err, "Couldn't save this note -- check that the vault is still accessible and try again"))
      if (editor.modified) scheduleAutosave()
      return false
    } finally {
      savesSettled()
    }
    if (activeNote.value?.path === path) {
      activeNote.value.content = snapshot
      if (editor.content === snapshot) editor.modified = false
    }
    toast.success('Note saved successfully')
    return true
  }

  async function flushModifiedEditor(path: string): Promise<void> {
    if (activeNote.value?.path !== path || !editor.modified) return
    cancelAutosave()
    const result = await saveSnapshot(true)
    if (result === 'conflict') throw new Error('This note changed outside the app -- choose Keep mine or Load theirs first')
    if (result === 'failed') throw new Error("Couldn't save your unsaved changes first")
  }

  function closeActiveNote(): Promise<void> {
    cancelAutosave()
    opens.next()
    openingPath.value = ''
    conflict.value = null
    activeNote.value = null
    editor.load('')
    return Promise.resolve()
  }

  // ---- changes made outside ----

  let recheck = false

  /** A save ended; a change seen while it ran is looked at now, against what was saved. */
  function savesSettled(): void {
    editor.saving--
    if (editor.saving === 0 && recheck) {
      recheck = false
      void checkOpenNote()
    }
  }

  /**
   * The open note after its file changed: nothing when the file holds what
   * the editor last read or saved; reloaded when the editor has no unsaved
   * edits; otherwise the user chooses between the two texts.
   */
  async function checkOpenNote(): Promise<void> {
    const note = activeNote.value
    if (!note) return
    if (editor.saving > 0) {
      recheck = true
      return
    }
    const path = note.path
    let disk: string | null
    try {
      disk = await App.ReadFile(path)
    } catch (err) {
      // Locked or unreadable: the editor keeps what it has.
      if (!isBackendError(err, 'noSuchFile')) return
      disk = null
    }
    const now = activeNote.value
    if (now?.path !== path) return
    if (editor.saving > 0) {
      recheck = true
      return
    }
    if (disk === null) void refreshTree()
    if (conflict.value?.path === path) {
      conflict.value = { path, disk }
      return
    }
    if (disk === now.content) return
    if (!editor.modified) {
      if (disk === null) {
        await closeActiveNote()
        toast.info(`"${now.name}" was deleted or moved outside the app`)
        return
      }
      now.content = disk
      editor.loadExternal(disk)
      return
    }
    cancelAutosave()
    conflict.value = { path, disk }
  }

  /** Keep mine: the editor's text replaces what is on disk now (or recreates the note). */
  async function keepMine(): Promise<boolean> {
    const c = conflict.value
    const note = activeNote.value
    if (!c || !note || note.path !== c.path) return false
    const snapshot = editor.content
    editor.saving++
    try {
      await App.WriteFile(c.path, snapshot, c.disk ?? '')
    } catch (err) {
      if (await refusedAsChanged(c.path, err)) return false
      toast.error(errorText(err, "Couldn't save this note -- check that the vault is still accessible and try again"))
      return false
    } finally {
      savesSettled()
    }
    conflict.value = null
    if (activeNote.value?.path === c.path) {
      activeNote.value.content = snapshot
      if (editor.content === snapshot) editor.modified = false
      else scheduleAutosave()
    }
    if (c.disk === null) void refreshTree()
    return true
  }

  /** Load theirs: the text on disk replaces the editor's; a note gone from disk closes. */
  async function loadTheirs(): Promise<void> {
    const c = conflict.value
    const note = activeNote.value
    if (!c || !note || note.path !== c.path) return
    conflict.value = null
    cancelAutosave()
    if (c.disk === null) {
      await closeActiveNote()
      return
    }
    note.content = c.disk
    editor.loadExternal(c.disk)
  }

  /** The back end's report of paths changed on disk, by this program or another. */
  async function onVaultChanged(paths: string[]): Promise<void> {
    const note = activeNote.value
    const touchesNote = note !== null && paths.some((p) => isInside(note.path, p))
    // A save of the open note alone leaves the tree as it is.
    if (!touchesNote || paths.some((p) => p !== note.path)) void refreshTree()
    if (touchesNote) await checkOpenNote()
  }

  onEvent('vault-changed', (paths) => {
    if (Array.isArray(paths)) void onVaultChanged(paths.filter((p): p is string => typeof p === 'string'))
  })

  // ---- creating ----

  async function createNote(path: string): Promise<boolean> {
    try {
      await App.CreateFile(path)
    } catch {
      toast.error('Failed to create note')
      return false
    }
    await reload()
    return openNote(path)
  }

  function rootNames(): string[] {
    return (fileTree.value?.children ?? []).map((c) => c.entry.name)
  }

  /** Sidebar, Ctrl+N and the tree: a new untitled note at the vault root. */
  async function createNewNote(): Promise<boolean> {
    if (!vault()) {
      toast.error("Couldn't create a note")
      return false
    }
    const path = joinPath(vault(), nextUntitledName(rootNames()))
    const ok = await createNote(path)
    if (ok) titleFocusRequest.value++
    return ok
  }

  async function createFolder(path: string): Promise<boolean> {
    try {
      await App.CreateDir(path)
    } catch {
      toast.error('Failed to create folder')
      return false
    }
    expanded.value.add(dirName(path))
    await reload()
    return true
  }

  async function promptNewFolder(parent: string = vault()): Promise<void> {
    const name = (await useDialogStore().prompt('New Folder', 'Enter folder name:', '', 'my-folder'))?.trim()
    if (!name || !parent) return
    if (await createFolder(joinPath(parent, name))) toast.success(`Created folder: ${name}`)
  }

  // ---- deleting ----

  function closeIfInside(path: string): void {
    if (activeNote.value && isInside(activeNote.value.path, path)) void closeActiveNote()
  }

  async function deleteEntry(path: string): Promise<boolean> {
    try {
      await App.Delete(path)
    } catch {
      toast.error('Failed to delete entry')
      return false
    }
    closeIfInside(path)
    followRecent(path, null)
    await reload()
    return true
  }

  async function ensureTrashFolder(): Promise<string> {
    const folder = joinPath(vault(), trashFolder)
    if (!rootNames().includes(trashFolder)) {
      try {
        await App.CreateDir(folder)
      } catch {
        // it may exist already; the move below tells
      }
    }
    return folder
  }

  /** Moves an entry to the trash folder, with 10 seconds to undo. */
  async function trashEntry(path: string): Promise<boolean> {
    const name = baseName(path)
    if (!(await useDialogStore().confirm('Delete', `Are you sure you want to delete "${name}"?`))) return false
    const trashPath = joinPath(await ensureTrashFolder(), `${Date.now()}-${name}`)
    try {
      await App.Rename(path, trashPath)
    } catch {
      toast.error('Failed to delete entry')
      return false
    }
    closeIfInside(path)
    followRecent(path, null)
    await reload()
    const record: TrashRecord = { originalPath: path, trashPath, name, timer: null }
    record.timer = setTimeout(() => {
      trash.delete(record)
      App.Delete(trashPath).catch(() => {})
    }, trashDelayMs)
    trash.add(record)
    toast.success(`Deleted ${name}`, {
      duration: trashDelayMs,
      action: { label: 'Undo', handler: () => void restoreTrashEntry(record) },
    })
    return true
  }

  async function restoreTrashEntry(record: TrashRecord): Promise<boolean> {
    if (!trash.has(record)) return false
    if (record.timer) clearTimeout(record.timer)
    trash.delete(record)
    try {
      await App.Rename(record.trashPath, record.originalPath)
    } catch {
      toast.error("Couldn't undo delete; the original path may be in use")
      return false
    }
    await reload()
    toast.success(`Restored ${record.name}`)
    return true
  }

  // ---- renaming and moving ----

  async function renameEntry(oldPath: string, newPath: string): Promise<boolean> {
    if (oldPath === newPath) return false
    const targetDir = dirName(newPath)
    const name = baseName(newPath)
    let listing: FileEntry[]
    try {
      listing = (await App.ListFiles(targetDir)) ?? []
    } catch {
      toast.error("Couldn't load your files -- check that the vault folder still exists and is accessible")
      return false
    }
    if (listing.some((e) => e.name === name)) {
      toast.error(`"${name}" already exists there -- choose a different name or location`)
      return false
    }
    if (!(await attempt(() => App.Rename(oldPath, newPath), "Couldn't rename that entry"))) return false
    const note = activeNote.value
    if (note && isInside(note.path, oldPath)) {
      note.path = newPath + note.path.slice(oldPath.length)
      note.name = baseName(note.path)
    }
    if (expanded.value.delete(oldPath)) expanded.value.add(newPath)
    followRecent(oldPath, newPath)
    await reload()
    return true
  }

  /** The tree's rename: asks for the name and offers Undo. */
  async function promptRename(path: string): Promise<void> {
    const oldName = baseName(path)
    const name = (await useDialogStore().prompt('Rename', 'Enter new name:', oldName))?.trim()
    if (!name || name === oldName || name.includes('/')) return
    const target = joinPath(dirName(path), name)
    if (!(await renameEntry(path, target))) return
    toast.success(`Renamed to ${name}`, {
      action: {
        label: 'Undo',
        handler: () =>
          void renameEntry(target, path).then((ok) => ok && toast.success(`Restored ${oldName}`)),
      },
    })
  }

  /** True when `source` may move into folder `dest`: never into itself or its own subfolder. */
  function canMoveInto(source: string, dest: string): boolean {
    return !isInside(dest, source) && dirName(source) !== dest
  }

  async function moveEntry(source: string, destDir: string): Promise<boolean> {
    if (!canMoveInto(source, destDir)) return false
    return renameEntry(source, joinPath(destDir, baseName(source)))
  }

  function cutEntry(path: string): void {
    cutPath.value = path
    toast.info(`Cut "${baseName(path)}" -- choose Paste on a folder to move it there`)
  }

  async function pasteInto(folder: string): Promise<boolean> {
    const source = cutPath.value
    if (!source) return false
    const ok = await moveEntry(source, folder)
    if (ok) cutPath.value = ''
    return ok
  }

  // ---- copies ----

  async function duplicateNote(path: string, text: string): Promise<boolean> {
    const dir = dirName(path)
    let listing: FileEntry[]
    try {
      listing = (await App.ListFiles(dir)) ?? []
    } catch {
      toast.error("Couldn't load your files -- check that the vault folder still exists and is accessible")
      return false
    }
    const name = duplicateName(baseName(path), listing.map((e) => e.name))
    const target = joinPath(dir, name)
    const encrypted = activeNote.value?.path === path ? activeNote.value.encrypted : await App.IsNoteEncrypted(path).catch(() => false)
    const written = await attempt(async () => {
      if (encrypted) await App.WriteEncryptedFile(target, text)
      else {
        await App.CreateFile(target)
        await App.WriteFile(target, text)
      }
    }, "Couldn't duplicate this note")
    if (!written) return false
    await reload()
    if (!(await openNote(target))) return false
    toast.success(`Duplicated as "${name}"`)
    return true
  }

  async function saveNoteAs(text: string): Promise<boolean> {
    const note = activeNote.value
    let target: string
    try {
      target = await App.SaveAsDialog(note?.name ?? 'Untitled.md')
    } catch (err) {
      toast.error(errorText(err, "Couldn't open the save dialog"))
      return false
    }
    if (!target) return false
    if (!isInside(target, vault()) || target === vault()) {
      toast.error('Save As only works inside your vault -- choose a folder inside the vault and try again')
      return false
    }
    const written = await attempt(
      () => (note?.encrypted ? App.WriteEncryptedFile(target, text) : App.WriteFile(target, text)),
      "Couldn't save this note -- check that the vault is still accessible and try again",
    )
    if (!written) return false
    await reload()
    if (!(await openNote(target))) return false
    toast.success(`Note saved as ${baseName(target)}`)
    return true
  }

  // ---- attachments ----

  /** Picks a file, copies it beside the open note and returns the link to insert, or null. */
  async function attachFile(): Promise<string | null> {
    const note = activeNote.value
    if (!note) return null
    let source: string
    try {
      source = await App.SelectAttachmentFile()
    } catch {
      toast.error("Couldn't open the file picker")
      return null
    }
    if (!source) return null
    let copy: string
    try {
      copy = await App.ImportAttachment(source, note.path)
    } catch {
      toast.error("Couldn't attach that file")
      return null
    }
    const name = baseName(copy)
    toast.success(`Attached ${name}`)
    return attachmentLink(name)
  }

  // ---- encryption ----

  /** Why a note cannot be encrypted or decrypted now ("" when it can). */
  function encryptionRefusal(): string {
    if (!settings.hasEncryptionKey) return 'Set up encryption first (see the shield icon in the title bar)'
    if (!settings.vaultUnlocked) return 'Unlock the vault first (see the lock icon in the title bar)'
    return ''
  }

  async function encryptOrDecrypt(path: string, encrypt: boolean): Promise<boolean> {
    const refusal = encryptionRefusal()
    if (refusal) {
      toast.error(refusal)
      return false
    }
    const done = await attempt(async () => {
      await flushModifiedEditor(path)
      if (encrypt) await App.EncryptNote(path)
      else await App.DecryptNote(path)
    }, encrypt ? "Couldn't encrypt this note" : "Couldn't decrypt this note")
    if (!done) return false
    await loadTree()
    await openNote(path, { record: false })
    toast.success(encrypt ? 'Note encrypted' : 'Note decrypted')
    return true
  }

  let lockSave: boolean | null = null

  /** Locks the vault, saving an edited encrypted note first. */
  async function lockVault(): Promise<boolean> {
    const note = activeNote.value
    lockSave = null
    if (note?.encrypted && editor.modified) {
      cancelAutosave()
      lockSave = (await saveSnapshot(true)) === 'saved'
    }
    try {
      await App.LockVault()
    } catch (err) {
      lockSave = null
      toast.error(errorText(err, "Couldn't lock the vault"))
      return false
    }
    settings.vaultUnlocked = false
    await settings.refreshEncryption()
    return true
  }

  /** Runs when the vault goes from unlocked to locked, here or elsewhere. */
  async function onVaultLocked(): Promise<void> {
    let saved = lockSave
    lockSave = null
    const note = activeNote.value
    if (!note?.encrypted) return
    if (saved === null) saved = editor.modified ? (await saveSnapshot(true)) === 'saved' : true
    await closeActiveNote()
    if (saved) toast.info('Vault locked -- the encrypted note was closed. Unlock to reopen it.')
    else toast.warning('Vault locked -- the encrypted note was closed, but its unsaved edits could not be saved.')
  }

  watch(
    () => settings.vaultUnlocked,
    (now, before) => {
      if (before && !now) void onVaultLocked()
    },
  )

  watch(
    () => settings.vaultPath,
    (now, before) => {
      if (before && now !== before) {
        void closeActiveNote()
        expanded.value = new Set()
        notePaths.value = []
        notePathsFresh = false
        cutPath.value = ''
      }
    },
  )

  return {
    activeNote,
    visits,
    fileTree,
    notePaths,
    ensureNotePaths,
    listNotePaths,
    reveal,
    files,
    currentDir,
    loading,
    treeError,
    openingPath,
    recentPaths,
    expanded,
    cutPath,
    titleFocusRequest,
    conflict,
    keepMine,
    loadTheirs,
    onVaultChanged,
    listFiles,
    loadTree,
    openNote,
    saveNote,
    onEdit,
    flushAutosave,
    saveNow,
    saveCommand,
    flushModifiedEditor,
    closeActiveNote,
    createNote,
    createNewNote,
    createFolder,
    promptNewFolder,
    deleteEntry,
    trashEntry,
    restoreTrashEntry,
    renameEntry,
    promptRename,
    canMoveInto,
    moveEntry,
    cutEntry,
    pasteInto,
    duplicateNote,
    saveNoteAs,
    attachFile,
    encryptionRefusal,
    encryptActiveNote: (path: string) => encryptOrDecrypt(path, true),
    decryptActiveNote: (path: string) => encryptOrDecrypt(path, false),
    lockVault,
  }
})
