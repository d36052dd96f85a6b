// Sample Google Drive and iCloud contents for the sample page and the browser
// tests. Documents are in the form the back end sends: each block is a
// paragraph or a table under its own key.
import type { WireDocStructure } from '../lib/googleDocs/session'
import { FakeDrive } from './fakes/google'
import { FakeICloud } from './fakes/icloud'

const p = (text: string, extra: Record<string, unknown> = {}, start = 0) => ({
  paragraph: { style: 'NORMAL_TEXT', runs: [{ text }], startIndex: start, endIndex: start + text.length + 1, ...extra },
})

/** A plan with a title, headings, a nested list, styled runs and a table. */
export const planDoc: WireDocStructure = {
  revisionId: 'rev-plan-1',
  targetedEditOk: false,
  tabs: [
    {
      id: 't.0',
      title: 'Plan',
      index: 0,
      blocks: [
        { paragraph: { style: 'TITLE', runs: [{ text: 'Community garden' }] } },
        { paragraph: { style: 'SUBTITLE', runs: [{ text: 'Spring planting, 2027' }] } },
        { paragraph: { style: 'HEADING_1', runs: [{ text: 'Beds' }] } },
        {
          paragraph: {
            style: 'NORMAL_TEXT',
            runs: [
              { text: 'The ' },
              { text: 'south beds', bold: true },
              { text: ' get the most sun; the ' },
              { text: 'shade beds', italic: true, foregroundColor: '#1e8e3e' },
              { text: ' take lettuce. See ' },
              { text: 'the map', link: 'https://example.org/map', underline: true },
              { text: '.' },
            ],
          },
        },
        { paragraph: { style: 'NORMAL_TEXT', listType: 'bullet', listLevel: 0, runs: [{ text: 'Tomatoes by the fence' }] } },
        { paragraph: { style: 'NORMAL_TEXT', listType: 'bullet', listLevel: 1, runs: [{ text: 'Stake them in May' }] } },
        { paragraph: { style: 'NORMAL_TEXT', listType: 'bullet', listLevel: 0, runs: [{ text: 'Beans on the trellis' }] } },
        { paragraph: { style: 'HEADING_2', runs: [{ text: 'Water' }] } },
        { paragraph: { style: 'NORMAL_TEXT', alignment: 'CENTER', runs: [{ text: 'Four litres per bed, every morning.', fontSizePt: 13, backgroundColor: '#fff2cc' }] } },
        {
          table: {
            rows: [
              [{ paragraphs: [{ style: 'NORMAL_TEXT', runs: [{ text: 'Bed', bold: true }] }] }, { paragraphs: [{ style: 'NORMAL_TEXT', runs: [{ text: 'Crop', bold: true }] }] }, { paragraphs: [{ style: 'NORMAL_TEXT', runs: [{ text: 'Sown', bold: true }] }] }],
              [{ paragraphs: [{ style: 'NORMAL_TEXT', runs: [{ text: '1' }] }] }, { paragraphs: [{ style: 'NORMAL_TEXT', runs: [{ text: 'Tomatoes' }] }] }, { paragraphs: [{ style: 'NORMAL_TEXT', runs: [{ text: 'April' }] }] }],
            ],
          },
        },
        { paragraph: { style: 'NORMAL_TEXT', blockquote: true, runs: [{ text: 'Plant garlic before the first frost.' }] } },
        { paragraph: { style: 'HEADING_2', runs: [{ text: 'Tools' }] } },
        { paragraph: { style: 'NORMAL_TEXT', runs: [{ text: 'Spades, a rake and the wheelbarrow.' }] } },
      ],
    },
    { id: 't.1', title: 'Budget', index: 1, enlargedParagraphs: 2, blocks: [{ paragraph: { style: 'NORMAL_TEXT', runs: [{ text: 'Seeds: 40 €' }] } }] },
  ],
  blocks: [],
}

/** A note with an equation: saved by targeted edits around it. */
export const mathDoc: WireDocStructure = {
  revisionId: 'rev-math-7',
  targetedEditOk: true,
  unsupported: ['equation'],
  blocks: [
    p('Area of the beds', { style: 'HEADING_1' }, 1),
    p('Each bed is two metres by one.', {}, 18),
    p('A = w × h', { locked: 'equation' }, 49),
    p('So six beds make twelve square metres.', {}, 59),
  ],
}

export function sampleDrive(): FakeDrive {
  const drive = new FakeDrive()
  drive.sheets.set('sheet-harvest', { 'This year': [['Crop', 'Kilos'], ['Beans', '12'], ['Tomatoes', '31']], 'Last year': [['Crop', 'Kilos'], ['Beans', '9']] })
  drive.contents.set('txt-seeds', btoa('Beans\nPeas\nChard'))
  drive.migrated = [{ localPath: '/home/ada/Notes/Reading list.md', title: 'Reading list', driveFileId: 'doc-minutes', webViewLink: '', migratedAt: '2026-12-20T10:00:00+01:00' }]
  drive.fileTags.set('doc-plan', ['garden'])
  drive.permissions.set('doc-plan', [
    { id: 'p-ada', type: 'user', role: 'owner', emailAddress: 'ada@example.org', displayName: 'Ada' },
    { id: 'p-lin', type: 'user', role: 'commenter', emailAddress: 'lin@example.org', displayName: 'Lin' },
  ])
  drive.footerTags.set('doc-plan', ['spring'])
  drive.comments.set('doc-rota', [
    { id: 'c-lin', author: 'Lin', content: 'Can we swap the first Saturday?', quotedText: 'Saturdays', createdTime: '2026-12-23T14:00:00Z', replies: [{ id: 'r-ada', author: 'Ada', content: 'Fine by me.', createdTime: '2026-12-23T15:10:00Z' }] },
  ])
  return drive
    .folder('f-garden', 'Garden')
    .folder('f-archive', 'Archive')
    .folder('f-seeds', 'Seeds', 'f-garden')
    .doc('doc-plan', 'Community garden plan', planDoc, 'root', '2026-12-22T09:00:00Z')
    .doc('doc-math', 'Bed areas', mathDoc, 'root', '2026-12-18T09:00:00Z')
    .doc('doc-minutes', 'Meeting minutes', { blocks: [p('Minutes of the December meeting.', {}, 1)], revisionId: 'r-min' }, 'root', '2026-12-24T09:00:00Z')
    .doc('doc-seeds', 'Seed order', { blocks: [p('Order list', {}, 1)], revisionId: 'r-seeds' }, 'f-garden', '2026-12-10T09:00:00Z')
    .file('sheet-harvest', 'Harvest log', 'application/vnd.google-apps.spreadsheet', 'f-garden')
    .file('txt-seeds', 'seeds.txt', 'text/plain', 'f-garden')
    .doc('doc-report', 'Annual report', { blocks: [p('Figures for the year.', {}, 1)], unsupported: ['drawing'], revisionId: 'r-rep' }, 'f-archive', '2025-12-01T09:00:00Z')
    .sharedDoc('doc-rota', 'Garden rota', { blocks: [p('Saturdays: Ada and Lin.', {}, 1)], revisionId: 'r-rota' }, '2026-12-23T12:00:00Z')
}

export function sampleICloud(): FakeICloud {
  const c = new FakeICloud()
  c.folders.push({ id: 'cf-trips', name: 'Trips' })
  c.docs.push(
    { id: 'ck-list', title: 'Packing list', folderId: '', content: '<h1>Packing list</h1><ul><li><p>Boots</p></li><li><p>Rain jacket</p></li></ul>' },
    { id: 'ck-notes', title: 'Ideas', folderId: '', content: 'A plain note\nwith two lines' },
  )
  return c
}
