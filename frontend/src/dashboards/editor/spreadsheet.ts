/** The workbook id in a Google Sheets address or a bare id; null when there is none. */
export function spreadsheetId(input: string): string | null {
  const text = input.trim()
  if (text.startsWith('http://')) return null
  if (text.startsWith('https://')) {
    const m = /\/spreadsheets\/d\/([A-Za-z0-9_-]{1,200})/.exec(text)
    return m ? m[1]! : null
  }
  if (text.includes('://') || text.includes('/')) return null
  return /^[A-Za-z0-9_-]{1,200}$/.test(text) ? text : null
}
