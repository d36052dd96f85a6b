// Small, valid PDF files for the preview tests: each page holds lines of
// text in Helvetica, with a cross-reference table that gives every object's
// true offset.

const escape = (s) => s.replace(/[\\()]/g, (c) => `\\${c}`)

/** A PDF (as bytes) of A5 pages; `pages` lists each page's lines, the first one large. */
export function textPdf(pages) {
  const objects = []
  const add = (body) => objects.push(body) // object numbers from 1
  add('<< /Type /Catalog /Pages 2 0 R >>')
  add('') // the page tree, filled once the pages are numbered
  add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>')
  const kids = []
  for (const lines of pages) {
    const ops = lines.map((line, i) => (i === 0 ? `BT /F1 22 Tf 40 540 Td (${escape(line)}) Tj ET` : `BT /F1 12 Tf 40 ${500 - 20 * i} Td (${escape(line)}) Tj ET`)).join('\n')
    add(`<< /Length ${Buffer.byteLength(ops)} >>\nstream\n${ops}\nendstream`)
    const content = objects.length
    add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Resources << /Font << /F1 3 0 R >> >> /Contents ${content} 0 R >>`)
    kids.push(`${objects.length} 0 R`)
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`
  let out = '%PDF-1.4\n'
  const offsets = objects.map((body, i) => {
    const at = Buffer.byteLength(out)
    out += `${i + 1} 0 obj\n${body}\nendobj\n`
    return at
  })
  const xref = Buffer.byteLength(out)
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return Buffer.from(out, 'latin1')
}
