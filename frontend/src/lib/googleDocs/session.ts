// Per-document tab records and the save rules of the Google document
// workspace. Back-end calls are injected so the rules are testable.
import { blocksToHtml, htmlToBlocks } from './html'
import { fromWireBlocks, type Block, type WireBlock } from './model'
import { blocksToRequests, type Request, type TableFill } from './requests'
import { buildTargetedModel, computeSegments, needsTargetedModel, SaveRefused, type Segment, type TargetedModel } from './segments'

export interface TabStructure {
  id?: string
  title?: string
  index?: number
  parentTabId?: string
  nestingLevel?: number
  iconEmoji?: string
  blocks: Block[]
  unsupported?: string[]
  targetedEditOk?: boolean
  enlargedParagraphs?: number
}

export interface DocStructure {
  blocks: Block[]
  unsupported?: string[]
  revisionId?: string
  targetedEditOk?: boolean
  tabs?: TabStructure[]
}

/** A tab and a document as the back end sends them: blocks in their wire form. */
export type WireTabStructure = Omit<TabStructure, 'blocks'> & { blocks?: WireBlock[] | null }
export type WireDocStructure = Omit<DocStructure, 'blocks' | 'tabs'> & { blocks?: WireBlock[] | null; tabs?: WireTabStructure[] | null }

export function fromWireTab(t: WireTabStructure): TabStructure {
  return { ...t, blocks: fromWireBlocks(t.blocks) }
}

/** A document as the back end sends it, in the form the session reads. */
export function fromWireStructure(s: WireDocStructure): DocStructure {
  const { tabs, ...rest } = s
  const out: DocStructure = { ...rest, blocks: fromWireBlocks(s.blocks) }
  if (tabs) out.tabs = tabs.map(fromWireTab)
  return out
}

export interface TabRecord {
  id: string
  title: string
  index: number
  parentTabId: string
  nestingLevel: number
  iconEmoji: string
  html: string
  unsupported: string[]
  targeted: TargetedModel | null
  targetedStale: boolean
  enlargedParagraphs: number
}

export interface DocsBackend {
  getStructure(docId: string): Promise<DocStructure>
  updateStructure(docId: string, requests: Request[], fills: TableFill[]): Promise<void>
  updateTabStructure(docId: string, tabId: string, requests: Request[], fills: TableFill[]): Promise<void>
  updateSegments(docId: string, tabId: string, revisionId: string, segments: Segment[]): Promise<void>
  addTab(docId: string, title: string, parentTabId?: string): Promise<{ id: string }>
  renameTab(docId: string, tabId: string, title: string): Promise<void>
  deleteTab(docId: string, tabId: string): Promise<void>
  fixEnlargedText(docId: string, tabId: string): Promise<number>
}

export const saveMessages = {
  stale: 'Reopen this doc before editing it again -- it changed since it was loaded.',
  unsupported: "This doc has content the in-app editor can't preserve -- open it in Google Docs to edit.",
  conflict: "This document was edited elsewhere and your change wasn't saved -- reopen it to see the latest version before editing again.",
  failed: "Couldn't save this Doc -- check your connection and try again",
  lastTab: 'A Google Doc must have at least one tab.',
  createTab: "Couldn't create tab -- check your connection and try again",
  renameTab: "Couldn't rename tab -- check your connection and try again",
  deleteTab: "Couldn't delete tab -- check your connection and try again",
  fixText: "Couldn't fix the text size -- check your connection and try again",
}

export class DocsError extends Error {}

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e)
}

export function enlargedMessage(n: number): string {
  return n === 1 ? 'Set 1 paragraph back to normal text' : `Set ${n} paragraphs back to normal text`
}

export class GoogleDocSession {
  tabs: TabRecord[] = []
  activeTab = ''
  private chain: Promise<unknown> = Promise.resolve()

  constructor(
    readonly docId: string,
    private readonly backend: DocsBackend,
    private readonly targetedSaves: () => boolean = () => true,
  ) {}

  /** Runs `fn` after every earlier save or tab change of this document. */
  private queue<T>(fn: () => Promise<T>): Promise<T> {
    const next = this.chain.then(fn, fn)
    this.chain = next.catch(() => undefined)
    return next
  }

  private buildRecords(s: DocStructure): TabRecord[] {
    const tabs: TabStructure[] = s.tabs?.length
      ? s.tabs
      : [{ id: '', title: 'Tab 1', blocks: s.blocks, unsupported: s.unsupported, targetedEditOk: s.targetedEditOk }]
    return tabs.map((t, i) => {
      const ok = (t.targetedEditOk ?? s.targetedEditOk) === true
      const targeted =
        this.targetedSaves() && ok && s.revisionId && needsTargetedModel(t.blocks) ? buildTargetedModel(t.blocks, s.revisionId) : null
      return {
        id: t.id ?? (s.tabs?.length ? `t.${i}` : ''),
        title: t.title || `Tab ${i + 1}`,
        index: t.index ?? i,
        parentTabId: t.parentTabId ?? '',
        nestingLevel: t.nestingLevel ?? 0,
        iconEmoji: t.iconEmoji ?? '',
        html: blocksToHtml(t.blocks),
        unsupported: targeted ? [] : t.unsupported ?? [],
        targeted,
        targetedStale: false,
        enlargedParagraphs: t.enlargedParagraphs ?? 0,
      }
    })
  }

  load(tabId?: string): Promise<TabRecord[]> {
    return this.queue(async () => {
      const s = await this.backend.getStructure(this.docId)
      this.tabs = this.buildRecords(s)
      const want = [tabId, this.activeTab].find((id) => id !== undefined && this.tabs.some((t) => t.id === id))
      this.activeTab = want ?? this.tabs[0]!.id
      return this.tabs
    })
  }

  private tab(id: string): TabRecord {
    const t = this.tabs.find((x) => x.id === id)
    if (!t) throw new DocsError(saveMessages.stale)
    return t
  }

  save(tabId: string, html: string): Promise<void> {
    return this.queue(async () => {
      const tab = this.tab(tabId)
      tab.html = html
      try {
        if (tab.targeted || tab.targetedStale) {
          if (!tab.targeted || tab.targetedStale) throw new DocsError(saveMessages.stale)
          const segments = computeSegments(html, tab.targeted)
          if (segments.length === 0) return
          await this.backend.updateSegments(this.docId, tab.id, tab.targeted.revisionId, segments)
          try {
            const s = await this.backend.getStructure(this.docId)
            const fresh = this.buildRecords(s).find((t) => t.id === tab.id)
            tab.targeted = fresh?.targeted ?? null
            tab.targetedStale = !fresh?.targeted
          } catch {
            tab.targetedStale = true
          }
          return
        }
        if (tab.unsupported.length) throw new DocsError(saveMessages.unsupported)
        const plan = blocksToRequests(htmlToBlocks(html))
        if (tab.id) await this.backend.updateTabStructure(this.docId, tab.id, plan.requests, plan.tableFills)
        else await this.backend.updateStructure(this.docId, plan.requests, plan.tableFills)
      } catch (e) {
        if (e instanceof DocsError || e instanceof SaveRefused) throw e
        throw new DocsError(errText(e).includes('changed elsewhere since it was last loaded') ? saveMessages.conflict : saveMessages.failed)
      }
    })
  }

  addTab(title: string, parentTabId?: string): Promise<TabRecord> {
    return this.queue(async () => {
      const name = title.trim() || 'Untitled'
      let id: string
      try {
        id = (await this.backend.addTab(this.docId, name, parentTabId)).id
      } catch {
        throw new DocsError(saveMessages.createTab)
      }
      const parent = this.tabs.find((t) => t.id === parentTabId)
      const rec: TabRecord = {
        id, title: name, index: this.tabs.length, parentTabId: parentTabId ?? '', nestingLevel: parent ? parent.nestingLevel + 1 : 0,
        iconEmoji: '', html: '<p></p>', unsupported: [], targeted: null, targetedStale: false, enlargedParagraphs: 0,
      }
      this.tabs.push(rec)
      this.activeTab = id
      return rec
    })
  }

  renameTab(tabId: string, title: string): Promise<void> {
    return this.queue(async () => {
      const name = title.trim()
      if (!name) return
      try {
        await this.backend.renameTab(this.docId, tabId, name)
      } catch {
        throw new DocsError(saveMessages.renameTab)
      }
      this.tab(tabId).title = name
    })
  }

  deleteTab(tabId: string): Promise<void> {
    return this.queue(async () => {
      if (this.tabs.length <= 1) throw new DocsError(saveMessages.lastTab)
      try {
        await this.backend.deleteTab(this.docId, tabId)
      } catch {
        throw new DocsError(saveMessages.deleteTab)
      }
      const gone = new Set([tabId])
      for (let grew = true; grew; ) {
        grew = false
        for (const t of this.tabs) if (!gone.has(t.id) && gone.has(t.parentTabId)) { gone.add(t.id); grew = true }
      }
      const at = this.tabs.findIndex((t) => t.id === tabId)
      this.tabs = this.tabs.filter((t) => !gone.has(t.id))
      if (gone.has(this.activeTab)) this.activeTab = this.tabs[Math.min(Math.max(0, at - 1), this.tabs.length - 1)]?.id ?? ''
    })
  }

  fixEnlargedText(tabId: string): Promise<string> {
    return this.queue(async () => {
      let n: number
      try {
        n = await this.backend.fixEnlargedText(this.docId, tabId)
      } catch {
        throw new DocsError(saveMessages.fixText)
      }
      this.tab(tabId).enlargedParagraphs = 0
      return enlargedMessage(n)
    })
  }
}
