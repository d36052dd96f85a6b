// Dashboard notes shared by the dashboard page's browser tests and its
// benchmark (bench/ui_testhost_bench.mjs).

export const block = (lines) => '```widget\n' + lines.trim() + '\n```\n'
export const front = (title, more = '') => `---\ntitle: ${title}\ntype: dashboard\ndashboard:\n  columns: 12\n${more}---\n\n`

// A dashboard of 40 cards: ten charts of 366 points and thirty stats with
// sparklines, all from inline rows.
export function fortyCards() {
  const points = Array.from({ length: 366 }, (_, i) => `    - {date: "d${i}", value: ${(i * 37) % 101}}`).join('\n')
  const widgets = []
  for (let i = 0; i < 10; i++) widgets.push(block(`id: chart-${i}\ntype: chart\ntitle: Chart ${i}\nspan: 6\nrows: 2\nxField: date\nsource:\n  kind: inline\n  rows:\n${points}`))
  for (let i = 0; i < 30; i++) widgets.push(block(`id: stat-${i}\ntype: stat\ntitle: Stat ${i}\nspan: 3\nsparkline: true\nsource:\n  kind: inline\n  rows:\n    - {value: ${i}}\n    - {value: ${i + 3}}`))
  return front('Forty') + widgets.join('\n')
}
