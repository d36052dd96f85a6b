// A Word file in Drive as a document of the rich-text editor: one tab,
// opened through the Drive's Word reader and saved as block edits over the
// file as it was opened.
import { GoogleAPI } from '../../api/client'
import type { WordDocument } from '../../api/operations'
import { DocsError } from '../googleDocs/session'
import { serialQueue, type RichDocument, type RichTab } from '../cloudDocs'
export { docxMime } from './wordBlocks'
import { afterSave, editsFromHtml, wordState, wordToHtml, type WordState } from './wordBlocks'

export const wordViewOnly = 'You can view this Word file but not edit it.'

export class WordRichDocument implements RichDocument {
  readonly hasTabs = false
  tabs: RichTab[] = []
  activeTab = ''
  private file: WordDocument['file'] | null = null
  private state: WordState = wordState([])
  private readonly queue = serialQueue()

  constructor(readonly docId: string, private readonly name: string) {}

  load(): Promise<RichTab[]> {
    return this.queue(async () => {
      const word = await GoogleAPI.GoogleDriveOpenWord(this.docId)
      const blocks = word.doc?.blocks ?? []
      this.file = word.file
      this.state = wordState(blocks)
      this.tabs = [{
        id: '', title: word.file?.name || this.name, html: wordToHtml(blocks, word.images ?? {}), nestingLevel: 0, unsupported: [], enlargedParagraphs: 0,
        readOnly: word.file?.canEdit === false ? wordViewOnly : undefined,
      }]
      return this.tabs
    })
  }

  save(_tabId: string, html: string): Promise<void> {
    return this.queue(async () => {
      if (this.tabs[0]) this.tabs[0].html = html
      if (!this.file) throw new DocsError('Open the Word file again before saving it.')
      try {
        const edits = editsFromHtml(html, this.state)
        const saved = await GoogleAPI.GoogleDriveSaveWord(this.docId, this.file.modifiedTime ?? '', edits)
        // The next save passes the new modified time and the new block ids.
        this.file = { ...this.file, ...saved }
        this.state = afterSave(this.state, edits)
      } catch (e) {
        throw new DocsError(e instanceof Error ? e.message : String(e))
      }
    })
  }
}
