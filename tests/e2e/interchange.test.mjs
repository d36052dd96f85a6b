// Cross-suite documents through the test host, with the Drive client against
// the fake Google server and the assistant against the fake model: a
// python-docx DOCX, an openpyxl XLSX and a pptxgenjs PPTX are registered,
// read as models, changed and written back (LibreOffice opens each result),
// and pushed to Drive; a held push is released; with Google writes switched
// off nothing is uploaded and the mirror says why, while a copy changed in
// Drive is still pulled; a conflict is resolved; and an assistant turn reads
// a document and patches cells through the consent dialog. Run under
// with-keyring (the sign-in keeps its token).
//   with-keyring node interchange.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { closeAll, runGroup } from './processes.mjs'
import { playGoogleConsent, startFakeGoogle, startTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

const [bin, fakeModel] = process.argv.slice(2)
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
const producers = path.join(root, 'internal', 'interchange', 'ooxml', 'testdata', 'producers', 'node_modules')
const model = useFakeModel(fakeModel, { host: '127.0.0.2' })
const bearer = 'interchange-token'
const xlsxMime = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'

const python = (script, ...args) => execFileSync('/usr/bin/python3', ['-c', script, ...args], { encoding: 'utf8' })
const sha = (file) => `sha256:${createHash('sha256').update(readFileSync(file)).digest('hex')}`
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
// A python-docx file; python-docx's own template carries a custom XML part,
// which the profile cannot carry, so it is dropped unless kept.
const makeDocx = (file, text, keepCustomXml = false) => python(`import sys, os, docx
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
d = docx.Document()
d.add_paragraph(sys.argv[2])
if sys.argv[3] != "keep":
    for rId, rel in list(d.part.rels.items()):
        if rel.reltype.endswith("/customXml"):
            d.part.rels.pop(rId)
d.save(sys.argv[1])`, file, text, keepCustomXml ? 'keep' : 'drop')

// A workbook LibreOffice saved, with formats the model cannot show and
// formulas whose results it stored.
const makeStyledWorkbook = async (dir, work) => {
  const source = path.join(work, 'styled-source.xlsx')
  python(`import sys, openpyxl
from openpyxl.styles import Alignment, Border, Side, PatternFill, Protection
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Budget'
for ref, v in {'A1': 'Item', 'B1': 'Cost', 'A2': 'Rent', 'B2': 4, 'A3': 'Food', 'B3': 3, 'A4': 'Total', 'B4': '=SUM(B2:B3)'}.items():
    ws[ref] = v
ws['A1'].alignment = Alignment(textRotation=45)
ws['A2'].alignment = Alignment(indent=2, horizontal='left')
ws['B1'].border = Border(left=Side('dashed'), right=Side('dashed'), top=Side('dashed'), bottom=Side('dashed'))
ws['B3'].fill = PatternFill('darkGrid', fgColor='FFFF0000', bgColor='FF00FF00')
ws['B4'].protection = Protection(hidden=True)
wb.save(sys.argv[1])`, source)
  await libreOfficeConvert([source], 'xlsx:Calc MS Excel 2007 XML', dir, work)
  return path.join(dir, 'styled-source.xlsx')
}
// Every format openpyxl reads of every cell, a line per cell.
const cellFormats = (file) => python(`import sys, openpyxl
for row in openpyxl.load_workbook(sys.argv[1])['Budget'].iter_rows():
    for c in row:
        b, a = c.border, c.alignment
        print(c.coordinate, c.font.name, c.font.b, c.fill.fill_type, c.fill.fgColor.rgb, b.left.style, b.diagonal.style,
              a.horizontal, a.textRotation, a.indent, c.protection.locked, c.protection.hidden, c.number_format)`, file)
  .split('\n').filter((l) => l)

async function libreOfficeConvert(files, to, outdir, work) {
  await runGroup('soffice', [`-env:UserInstallation=file://${path.join(work, 'lo-profile')}`, '--headless',
    '--convert-to', to, '--outdir', outdir, ...files], { stdio: 'ignore', timeout: 180000 })
}

async function libreOfficeOpens(files, work) {
  const out = path.join(work, 'pdf')
  await runGroup('soffice', [`-env:UserInstallation=file://${path.join(work, 'lo-profile')}`, '--headless',
    '--convert-to', 'pdf', '--outdir', out, ...files], { stdio: 'ignore', timeout: 180000 })
  for (const f of files) readFileSync(path.join(out, path.basename(f).replace(/\.[^.]+$/, '.pdf')))
}

test('cross-suite documents from registration to Drive and back', { timeout: 240000 }, async () => {
  const work = mkdtempSync(path.join(tmpdir(), 'zz-interchange-'))
  const google = await startFakeGoogle({ seed: { user: { id: '7', email: 'ada@example.com', name: 'Ada' }, accessTokens: [bearer] } })
  await model.reset()
  const host = await startTestHost({ bin, google, keyring: 'shared', vault: { 'Inbox.md': '# Inbox\n' } })
  const ok = async (m, ...a) => {
    const env = await host.envelope('App', m, a)
    assert.equal(env.ok, true, `${m}: ${env.e}`)
    return env.r
  }
  const uploads = async () => (await google.requests()).filter((r) => r.path.startsWith('/upload/drive/v3/files')).length
  const driveFile = async (id) => (await google.state()).files.find((f) => f.id === id)
  const mirrorOf = async (id) => (await ok('InterchangeGetDocument', id)).mirrors.find((m) => m.side === 'google')
  const registry = () => JSON.parse(readFileSync(path.join(host.vaultDir, '.zedizedu', 'interchange', 'registry.json'), 'utf8'))
  try {
    await ok('SetVaultPath', host.vaultDir)
    const defaults = JSON.parse(await ok('AIGetConfig'))
    await ok('AISetConfig', JSON.stringify({ ...defaults, baseUrl: model.base, model: 'chat-model' }))
    const connecting = host.call('GoogleAPI', 'GoogleConnect')
    await playGoogleConsent(host)
    await connecting
    const integrations = JSON.parse(await ok('IntegrationsGet'))
    await ok('IntegrationsSet', JSON.stringify({ ...integrations, crossSuiteDocs: { enabled: true, google: true, apple: false, proton: false } }))

    // Three files from three producers.
    const file = (name) => path.join(host.vaultDir, 'Office', name)
    makeDocx(file('report.docx'), 'Quarterly report')
    python('import sys, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws.title = "Budget"\nws["A1"] = 10\nws["A2"] = 20\nwb.save(sys.argv[1])', file('budget.xlsx'))
    execFileSync('node', ['-e', `const P = require('pptxgenjs'); const p = new P(); p.layout = 'LAYOUT_WIDE';
      p.addSlide().addText('Opening slide', { x: 1, y: 1, w: 6, h: 1 }); p.writeFile({ fileName: process.argv[1] })`, file('talk.pptx')],
    { env: { ...process.env, NODE_PATH: producers }, stdio: 'ignore' })
    const docId = (await ok('InterchangeRegisterDocument', ' Office/report.docx ')).id
    const xlsxId = (await ok('InterchangeRegisterDocument', 'Office/budget.xlsx')).id
    const deckId = (await ok('InterchangeRegisterDocument', 'Office/talk.pptx')).id
    assert.equal((await ok('InterchangeRegisterDocument', 'Office/budget.xlsx')).id, xlsxId)

    // Models read, changed and written back.
    const doc = await ok('InterchangeReadDocumentModel', docId)
    doc.blocks.find((b) => b.paragraph).paragraph.runs = [{ text: 'Quarterly report, revised' }]
    await ok('InterchangeWriteDocumentModel', docId, doc)
    const wb = await ok('InterchangeReadWorkbookModel', xlsxId)
    wb.sheets[0].cells.find((c) => c.ref === 'A1').value = { type: 'number', number: 11 }
    await ok('InterchangeWriteWorkbookModel', xlsxId, wb)
    const deck = await ok('InterchangeReadDeckModel', deckId)
    deck.slides[0].elements.find((e) => e.paragraphs?.length).paragraphs[0].runs = [{ text: 'Opening, revised' }]
    await ok('InterchangeWriteDeckModel', deckId, deck)
    const reg = registry()
    for (const [id, name] of [[docId, 'report.docx'], [xlsxId, 'budget.xlsx'], [deckId, 'talk.pptx']]) {
      assert.equal(reg.documents[id].hub.hash, sha(file(name)), name)
    }
    await libreOfficeOpens([file('report.docx'), file('budget.xlsx'), file('talk.pptx')], work)

    // Each pushed to Drive as a converted file.
    for (const id of [docId, xlsxId, deckId]) assert.deepEqual((await ok('InterchangeSyncDocument', id)).Pushed, ['google'])
    assert.equal(await uploads(), 3)
    assert.equal((await driveFile(registry().documents[xlsxId].mirrors.google.fileId)).mimeType, 'application/vnd.google-apps.spreadsheet')

    // A push that would drop a feature is held, then released.
    makeDocx(file('memo.docx'), 'Memo', true)
    const memoId = (await ok('InterchangeRegisterDocument', 'Office/memo.docx')).id
    await ok('InterchangeSyncDocument', memoId)
    makeDocx(file('memo.docx'), 'Memo without extras')
    assert.deepEqual((await ok('InterchangeSyncDocument', memoId)).Held, ['google'])
    assert.equal((await mirrorOf(memoId)).reason, 'pushing would remove customXml on Google')
    assert.equal((await ok('InterchangeReleaseHold', ` ${memoId} `, ' google ', ' pushAnyway ')).mirrors[0].state, 'pending')
    assert.deepEqual((await ok('InterchangeSyncDocument', memoId)).Pushed, ['google'])

    // The assistant reads the workbook, then patches it once the user agrees.
    const events = await host.listen()
    const update = { id: 'call_2', name: 'update_spreadsheet_cells', arguments: { document_id: xlsxId, sheet: 'Budget', cells: [{ ref: 'B1', value: { type: 'number', number: 5 }, formula: '=SUM(A1:A2)' }] } }
    await model.script({ '/v1/chat/completions': [
      { toolCalls: [{ id: 'call_1', name: 'read_cross_suite_document', arguments: { document_id: xlsxId } }] },
      { toolCalls: [update] }, { content: 'Updated.' }, { toolCalls: [update] }, { content: 'Not updated.' },
    ] })
    await host.queueDialogs([], { hold: true })
    const turn = ok('AIChatWithTools', '', 'Add a total to the budget', '[]')
    await events.next('tool-confirm-request', 10000)
    await host.queueDialogs(['Yes'], { hold: false })
    const yes = await turn
    assert.equal(yes.text, 'Updated.')
    assert.deepEqual(yes.toolCalls.map((c) => c.toolName), ['read_cross_suite_document', 'update_spreadsheet_cells'])
    assert.match(JSON.parse(yes.toolCalls[0].result).plainText, /11/)
    assert.equal(JSON.parse(yes.toolCalls[1].result).updatedCells, 1)
    assert.equal(python('import sys, openpyxl\nprint(openpyxl.load_workbook(sys.argv[1])["Budget"]["B1"].value)', file('budget.xlsx')).trim(), '=SUM(A1:A2)')
    const patched = sha(file('budget.xlsx'))
    await host.queueDialogs(['No'])
    const no = await ok('AIChatWithTools', '', 'Do it again', '[]')
    assert.match(no.toolCalls[0].error, /^tool call denied by the user/)
    assert.equal(sha(file('budget.xlsx')), patched)

    // A workbook LibreOffice saved: the assistant changes one cell with the
    // user's consent; the others keep every format, and LibreOffice shows
    // the new total.
    const styledFile = await makeStyledWorkbook(path.join(host.vaultDir, 'Office'), work)
    const formatsBefore = cellFormats(styledFile)
    const styledId = (await ok('InterchangeRegisterDocument', 'Office/styled-source.xlsx')).id
    await model.script({ '/v1/chat/completions': [
      { toolCalls: [{ id: 'call_3', name: 'update_spreadsheet_cells', arguments: { document_id: styledId, sheet: 'Budget', cells: [{ ref: 'B2', value: { type: 'number', number: 42 } }] } }] },
      { content: 'Rent updated.' },
    ] })
    await host.queueDialogs([], { hold: true })
    const styledTurn = ok('AIChatWithTools', '', 'The rent is 42 now', '[]')
    await events.next('tool-confirm-request', 10000)
    await host.queueDialogs(['Yes'], { hold: false })
    const styled = await styledTurn
    assert.equal(styled.text, 'Rent updated.')
    assert.equal(JSON.parse(styled.toolCalls[0].result).updatedCells, 1)
    const formatsAfter = cellFormats(styledFile)
    assert.deepEqual(formatsAfter.filter((l) => !l.startsWith('B2 ')), formatsBefore.filter((l) => !l.startsWith('B2 ')))
    assert.equal(formatsAfter.find((l) => l.startsWith('B2 ')), formatsBefore.find((l) => l.startsWith('B2 ')))
    const csvDir = path.join(work, 'styled-csv')
    await libreOfficeConvert([styledFile], 'csv:Text - txt - csv (StarCalc):44,34,76,1', csvDir, work)
    assert.match(readFileSync(path.join(csvDir, 'styled-source.csv'), 'utf8'), /"Total",45/)

    // Google writes off: no upload, the reason shows; an edit in Drive still
    // comes back. Meanwhile the deck changes on both sides.
    const perms = await ok('PermissionsGet')
    await ok('PermissionsSet', { ...perms, googleWriteAllowed: false })
    const doc2 = await ok('InterchangeReadDocumentModel', docId)
    doc2.blocks.find((b) => b.paragraph).paragraph.runs = [{ text: 'Changed while writes are off' }]
    await ok('InterchangeWriteDocumentModel', docId, doc2)
    const before = await uploads()
    await ok('InterchangeSyncDocument', docId)
    assert.equal(await uploads(), before)
    assert.equal((await mirrorOf(docId)).reason, 'Google write access is turned off (Settings → Permissions & Privacy)')

    const edited = path.join(work, 'edited.xlsx')
    python('import sys, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws.title = "Budget"\nws["A1"] = 99\nwb.save(sys.argv[1])', edited)
    const sheetId = registry().documents[xlsxId].mirrors.google.fileId
    const put = await fetch(`${google.base}/upload/drive/v3/files/${sheetId}?uploadType=media`, {
      method: 'PATCH', headers: { Authorization: `Bearer ${bearer}`, 'Content-Type': xlsxMime }, body: readFileSync(edited),
    })
    assert.equal(put.status, 200)
    const deckFileId = registry().documents[deckId].mirrors.google.fileId
    const deckPut = await fetch(`${google.base}/upload/drive/v3/files/${deckFileId}?uploadType=media`, {
      method: 'PATCH', headers: { Authorization: `Bearer ${bearer}`, 'Content-Type': 'application/vnd.openxmlformats-officedocument.presentationml.presentation' },
      body: readFileSync(file('talk.pptx')),
    })
    assert.equal(deckPut.status, 200)
    const deck2 = await ok('InterchangeReadDeckModel', deckId)
    deck2.slides[0].elements.find((e) => e.paragraphs?.length).paragraphs[0].runs = [{ text: 'Opening, changed in the vault' }]
    await ok('InterchangeWriteDeckModel', deckId, deck2)
    assert.deepEqual((await ok('InterchangeSyncDocument', xlsxId)).Deferred, ['google'])
    await ok('InterchangeSyncDocument', deckId)
    await sleep(31000)
    assert.equal((await ok('InterchangeSyncDocument', xlsxId)).Pulled, 'google')
    assert.equal(sha(file('budget.xlsx')), sha(edited))
    assert.equal((await ok('InterchangeSyncDocument', deckId)).Conflict, true)
    const conflicted = await ok('InterchangeGetDocument', deckId)
    assert.equal(conflicted.state, 'conflict')
    assert.match(conflicted.conflicts[0].path, /^Office\/talk \(conflict, Google, .*\)\.pptx$/)
    const resolved = await ok('InterchangeResolveConflict', deckId, ' hub ')
    assert.equal(resolved.state, 'pending')
    assert.equal(registry().documents[deckId].winner, 'hub')
  } finally {
    rmSync(work, { recursive: true, force: true })
    await closeAll({ host, google })
  }
})
