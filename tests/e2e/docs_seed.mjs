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
