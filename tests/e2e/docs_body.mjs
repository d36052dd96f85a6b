// Docs resources for the fake Google server, with the indexes Docs gives
// them (UTF-16 code units): a body is a section break, then paragraphs and
// tables in order; the fake's body simulator edits them as Docs would.

/** A footnote reference inside a paragraph's runs (one index). */
export const footnote = (id = 'fn1') => ({ footnoteId: id })

/**
 * The content of a body. Each item is a paragraph [style, ...runs] (a run is
 * a text or a footnote()), or a table { table: [[cell text, ...], ...] }
 * whose cells hold one paragraph each.
 */
export function bodyContent(items) {
  const content = [{ endIndex: 1, sectionBreak: {} }]
  let at = 1
  const paragraph = (style, runs) => {
    const start = at
    const elements = runs.map((r) => {
      const len = typeof r === 'string' ? r.length : 1
      const el = typeof r === 'string' ? { textRun: { content: r, textStyle: {} } } : { footnoteReference: r }
      const placed = { startIndex: at, endIndex: at + len, ...el }
      at += len
      return placed
    })
    return { startIndex: start, endIndex: at, paragraph: { elements, paragraphStyle: { namedStyleType: style } } }
  }
  for (const item of items) {
    if (Array.isArray(item)) {
      const [style, ...runs] = item
      content.push(paragraph(style, runs))
      continue
    }
    const start = at++
    const tableRows = item.table.map((cells) => {
      const row = { startIndex: at++, tableCells: [] }
      for (const text of cells) {
        const cell = { startIndex: at++ }
        cell.content = [paragraph('NORMAL_TEXT', [`${text}\n`])]
        cell.endIndex = at
        row.tableCells.push(cell)
      }
      row.endIndex = at
      return row
    })
    at++
    content.push({ startIndex: start, endIndex: at, table: { rows: item.table.length, columns: item.table[0].length, tableRows } })
  }
  return content
}

/** The paragraphs' texts of a body's content, a footnote as "^" and a table as "[a|b/c|d]". */
export function bodyText(content) {
  let out = ''
  for (const el of content) {
    if (el.paragraph) {
      for (const e of el.paragraph.elements) out += e.textRun ? e.textRun.content : e.footnoteReference ? '^' : ''
    } else if (el.table) {
      out += `[${el.table.tableRows.map((r) => r.tableCells.map((c) => bodyText(c.content).replace(/\n$/, '')).join('|')).join('/')}]`
    }
  }
  return out
}
