// The fake Google server's state for the Docs browser test and the Docs
// window screenshots: three Docs shared with the user, one of them with a
// heading, a table and a paragraph holding a footnote (a locked block).
import { bodyContent, footnote } from './docs_body.mjs'

const docMime = 'application/vnd.google-apps.document'

const sharedFile = (id, name, sharedWithMeTime) => ({
  id, name, mimeType: docMime, sharedWithMe: true, sharedWithMeTime, modifiedTime: '2026-11-01T09:00:00.000Z',
  owners: [{ emailAddress: 'lin@example.org', displayName: 'Lin' }], capabilities: { canEdit: true },
  webViewLink: `https://docs.google.com/document/d/${id}/edit`,
})

/** The state; `bearer` is a token the fake accepts without a sign-in. */
export function sharedDocsSeed(bearer) {
  return {
    user: { id: '7', email: 'grace@example.com', name: 'Grace' },
    accessTokens: [bearer],
    files: [
      sharedFile('doc-rota', 'Watering rota', '2026-12-10T10:00:00.000Z'),
      sharedFile('doc-plan', 'Community garden plan', '2026-12-20T10:00:00.000Z'),
      sharedFile('doc-old', 'Last year\u2019s minutes', '2026-11-02T10:00:00.000Z'),
    ],
    documents: [
      {
        documentId: 'doc-plan', revisionId: 'rev-1', inlineObjects: {},
        body: { content: bodyContent([
          ['HEADING_1', 'Spring beds\n'],
          ['NORMAL_TEXT', 'Tomatoes go by the fence.\n'],
          { table: [['Bed', 'Crop'], ['North', 'Beans']] },
          ['NORMAL_TEXT', 'Water as the rota says', footnote(), '.\n'],
          ['NORMAL_TEXT', 'Bring gloves.\n'],
        ]) },
        footnotes: { fn1: { content: [{ startIndex: 0, endIndex: 14, paragraph: { elements: [{ startIndex: 0, endIndex: 14, textRun: { content: 'Ask Lin first\n' } }] } }] } },
      },
      { documentId: 'doc-rota', revisionId: 'r-rota', body: { content: bodyContent([['NORMAL_TEXT', 'Saturdays: Ada and Lin.\n']]) } },
      { documentId: 'doc-old', revisionId: 'r-old', body: { content: bodyContent([['NORMAL_TEXT', 'Minutes.\n']]) } },
    ],
  }
}

const rgb = (hex) => ({ color: { rgbColor: { red: parseInt(hex.slice(1, 3), 16) / 255, green: parseInt(hex.slice(3, 5), 16) / 255, blue: parseInt(hex.slice(5, 7), 16) / 255 } } })

/**
 * The state of the Docs editor's window test: the Doc "d1" in My Drive, one
 * tab "Plan" with a title, a heading, bold and coloured italic runs, a
 * bulleted list of two levels, a centred paragraph in 13 pt Georgia on a
 * highlight, a table and a line of Python.
 */
export function gardenDocSeed() {
  const content = bodyContent([
    ['TITLE', 'Community garden\n'],
    ['HEADING_1', 'Beds\n'],
    ['NORMAL_TEXT', 'The ', 'south beds', ' take ', 'lettuce', '.\n'],
    ['NORMAL_TEXT', 'Tomatoes by the fence\n'],
    ['NORMAL_TEXT', 'Stake them in May\n'],
    ['NORMAL_TEXT', 'Four litres a bed.\n'],
    { table: [['Bed', 'Crop']] },
    ['NORMAL_TEXT', 'x = 1\n'],
  ])
  const runs = (i) => content[i].paragraph.elements
  runs(3)[1].textRun.textStyle = { bold: true }
  runs(3)[3].textRun.textStyle = { italic: true, foregroundColor: rgb('#1e8e3e') }
  content[4].paragraph.bullet = { listId: 'l1' }
  content[5].paragraph.bullet = { listId: 'l1', nestingLevel: 1 }
  Object.assign(content[6].paragraph.paragraphStyle, { alignment: 'CENTER', lineSpacing: 150 })
  runs(6)[0].textRun.textStyle = { fontSize: { magnitude: 13, unit: 'PT' }, backgroundColor: rgb('#fff2cc'), weightedFontFamily: { fontFamily: 'Georgia' } }
  content[7].table.tableRows[0].tableCells[0].content[0].paragraph.elements[0].textRun.textStyle = { bold: true }
  runs(8)[0].textRun.textStyle = { weightedFontFamily: { fontFamily: 'Courier New' } }
  const code = { startIndex: content[8].startIndex, endIndex: content[8].endIndex }
  const name = 'zariva-code:python'
  return {
    user: { id: '7', email: 'ada@example.com', name: 'Ada' },
    files: [{ id: 'd1', name: 'Community garden plan', mimeType: docMime, parents: ['root'], modifiedTime: '2026-12-20T10:00:00.000Z' }],
    documents: [{
      documentId: 'd1', title: 'Community garden plan', revisionId: 'r1',
      tabs: [{
        tabProperties: { tabId: 't.0', title: 'Plan', index: 0 },
        documentTab: {
          body: { content },
          lists: { l1: { listProperties: { nestingLevels: [{ glyphSymbol: '\u25cf' }, { glyphSymbol: '\u25cb' }] } } },
          namedRanges: { [name]: { name, namedRanges: [{ namedRangeId: 'nr1', name, ranges: [code] }] } },
        },
      }],
    }],
  }
}
