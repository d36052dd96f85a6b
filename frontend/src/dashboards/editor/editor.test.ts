import { describe, expect, it } from 'vitest'
import { freeWidgetId } from './ids'
import { widgetBlock, widgetRecord } from './blocks'
import { spreadsheetId } from './spreadsheet'
import { formOf, newWidgetRecord, readField, readForm, type EditorForm } from './form'
import { descriptor, fieldLabel, fieldTitle, propFields, sourceFields, widgetTypes } from './schema'

describe('id rule', () => {
  const long = 'a'.repeat(40)
  const all = Array.from({ length: 998 }, (_, i) => `x-${i + 2}`)
  it.each<[string, string[], string]>([
    ['stat', ['stat'], 'stat-2'],
    ['stat', ['stat', 'stat-2'], 'stat-3'],
    ['Sales & Ops KPIs!', [], 'sales-ops-kpis'],
    ['--  --', [], 'widget'],
    [long, [long], `${'a'.repeat(38)}-2`],
    [long + 'bbb', [], long],
    ['x', ['x', ...all], 'x'],
  ])('%j beside %j gives %s', (base, taken, want) => {
    expect(freeWidgetId(base, taken)).toBe(want)
  })
  it('shortens the base to fit "-999"', () => {
    const taken = [long, ...Array.from({ length: 997 }, (_, i) => `${'a'.repeat(40 - String(i + 2).length - 1)}-${i + 2}`)]
    expect(freeWidgetId(long, taken)).toBe(`${'a'.repeat(36)}-999`)
  })
})

describe('block writer', () => {
  it.each<[string, Record<string, unknown>, string]>([
    ['keys in order, empties skipped', { source: { kind: 'vault.notes', query: '', limit: 5 }, zeta: 1, type: 'list', Alpha: 'x', id: 'a', title: 'T', rows: 2, span: 6, empty: '', none: null, list: [] },
      'id: "a"\ntype: "list"\ntitle: "T"\nspan: 6\nrows: 2\nAlpha: "x"\nzeta: 1\nsource: {"kind":"vault.notes","limit":5}\n'],
    ['id and type even when empty', { id: '', type: '' }, 'id: ""\ntype: ""\n'],
    ['a two-line text, no trailing line feed', { id: 't', type: 'text', markdown: 'a\nb' }, 'id: "t"\ntype: "text"\nmarkdown: |2-\n  a\n  b\n'],
    ['one trailing line feed', { id: 't', type: 'text', markdown: 'a\n\nb\n' }, 'id: "t"\ntype: "text"\nmarkdown: |2\n  a\n\n  b\n'],
    ['two trailing line feeds', { id: 't', type: 'text', markdown: 'a\n\n' }, 'id: "t"\ntype: "text"\nmarkdown: |2+\n  a\n\n'],
    ['a fenced code block', { id: 't', type: 'text', markdown: 'Code:\n```js\nx()\n```' }, 'id: "t"\ntype: "text"\nmarkdown: |4-\n    Code:\n    ```js\n    x()\n    ```\n'],
    ['a tilde fence after one blank', { id: 't', type: 'text', markdown: 'a\n ~~~\n' }, 'id: "t"\ntype: "text"\nmarkdown: |4\n    a\n     ~~~\n'],
    ['a fence deep enough is kept at two', { id: 't', type: 'text', markdown: 'a\n  ```' }, 'id: "t"\ntype: "text"\nmarkdown: |2-\n  a\n    ```\n'],
    ['line separators escaped on one line', { id: 't', type: 'text', markdown: 'a\u2028b\u0085c' }, 'id: "t"\ntype: "text"\nmarkdown: "a\\u2028b\\u0085c"\n'],
    ['a carriage return stays JSON', { id: 't', type: 'text', markdown: 'a\r\nb' }, 'id: "t"\ntype: "text"\nmarkdown: "a\\r\\nb"\n'],
  ])('%s', (_name, record, want) => {
    expect(widgetBlock(record)).toBe(want)
  })

  it('turns a widget into a record without defaults or reserved props', () => {
    const record = widgetRecord(
      { id: 'c', type: 'chart', title: '', span: 12, rows: 1, source: { kind: 'vault.metrics', metric: 'm', query: '' }, props: { chart: 'bar', id: 'x', source: 'y' } },
      12,
    )
    expect(record).toEqual({ id: 'c', type: 'chart', source: { kind: 'vault.metrics', metric: 'm' }, chart: 'bar' })
    expect(widgetRecord({ id: 'c', type: 'chart', title: 'T', span: 6, rows: 3 }, 12)).toEqual({ id: 'c', type: 'chart', title: 'T', span: 6, rows: 3 })
  })
})

describe('spreadsheet input', () => {
  it.each<[string, string | null]>([
    ['http://docs.google.com/spreadsheets/d/abc/edit', null],
    ['https://docs.google.com/spreadsheets/d/1AbC_d-9/edit#gid=0', '1AbC_d-9'],
    ['https://docs.google.com/document/d/abc', null],
    ['a/b', null],
    ['ftp://x', null],
    ['  1AbC_d-9  ', '1AbC_d-9'],
    ['has space', null],
    ['', null],
  ])('%j gives %j', (input, want) => {
    expect(spreadsheetId(input)).toBe(want)
  })
})

describe('form', () => {
  const f = (name: string, kind: string, more: object = {}) => descriptor({ name, kind, ...more })
  it.each<[string, ReturnType<typeof f>, unknown, unknown]>([
    ['1e3 as a number', f('max', 'number'), '1e3', { value: 1000 }],
    ['abc as a number', f('max', 'number'), 'abc', { error: 'max must be a number' }],
    ['a fraction as an integer', f('days', 'integer'), '2.5', { error: 'days must be a whole number' }],
    ['blank number', f('max', 'number'), '  ', { value: undefined }],
    ['stackFields as a list', f('stackFields', 'stringList'), 'deep_min, rem_min,', { value: ['deep_min', 'rem_min'] }],
    ['a bare word as json', f('goals', 'object'), 'done', { value: 'done' }],
    ['json', f('goals', 'object'), '{"steps": 8000}', { value: { steps: 8000 } }],
    ['bad json', f('goals', 'object'), '{steps', { error: 'goals is not valid JSON' }],
    ['boolean off', f('delta', 'boolean'), false, { value: undefined }],
  ])('%s', (_name, field, raw, want) => {
    expect(readField(field, raw as string)).toEqual(want)
  })

  it('describes fields by their schema kind, required props first and the look last', () => {
    expect(propFields('links').map((x) => [x.name, x.kind])).toEqual([['links', 'records'], ['icon', 'enum'], ['accent', 'enum']])
    expect(propFields('links')[0]!.columns.map((c) => c.name)).toEqual(['label', 'url', 'note'])
    expect(propFields('text')[0]).toMatchObject({ name: 'markdown', kind: 'text', required: true })
    expect(propFields('habit').find((x) => x.name === 'goals')!.kind).toBe('json')
    expect(sourceFields('google.sheets').map((x) => x.name)).toEqual(['spreadsheetId', 'sheet', 'range'])
    const warnAt = propFields('stat').find((x) => x.name === 'warnAt')!
    expect([fieldTitle(warnAt), fieldLabel(warnAt)]).toEqual(['Warning at', 'warnAt (warning threshold)'])
    expect(fieldTitle(propFields('text')[0]!)).toBe('Text *')
    expect(widgetTypes().map((t) => t.name)).toEqual([...widgetTypes().map((t) => t.name)].sort())
  })

  const save = (form: EditorForm, taken: string[] = [], isNew = true) => readForm(form, { columns: 12, taken, isNew })

  it('starts a new widget with its source and required props', () => {
    const at = new Date(2026, 4, 6)
    expect(newWidgetRecord('stat', ['stat'], at)).toEqual({ id: 'stat-2', type: 'stat', source: { kind: 'vault.checklist', show: 'open' } })
    expect(newWidgetRecord('countdown', [], at)).toEqual({ id: 'countdown', type: 'countdown', date: '2026-05-06' })
    expect(newWidgetRecord('progress', [], at)).toMatchObject({ target: 1 })
    expect(newWidgetRecord('table', [], at)).toMatchObject({ columns: [], source: { kind: 'vault.notes', limit: 20 } })
    expect(newWidgetRecord('links', [], at)).toMatchObject({ links: [] })
  })

  it('writes neither a full width nor one row, and refuses a taken id or bad sizes', () => {
    const form = formOf(newWidgetRecord('stat', []), 12)
    expect(form.width).toBe('12')
    expect(save(form)).toEqual({ record: { id: 'stat', type: 'stat', source: { kind: 'vault.checklist', show: 'open' } } })
    expect(save(form, ['stat'])).toEqual({ error: 'This dashboard already has a widget “stat”' })
    expect(save(form, ['stat'], false)).toHaveProperty('record')
    expect(save({ ...form, id: 'Bad Id' })).toEqual({ error: 'Id must be 1 to 40 lowercase letters, digits or hyphens' })
    expect(save({ ...form, width: '13' })).toEqual({ error: 'Width (of 12 columns) must be a whole number from 1 to 12' })
    expect(save({ ...form, height: '0' })).toEqual({ error: 'Height must be a whole number from 1 to 12' })
    expect(save({ ...form, width: '6', height: '3', title: ' KPIs ' })).toMatchObject({ record: { title: 'KPIs', span: 6, rows: 3 } })
    expect(save({ ...form, kind: '' })).toEqual({ error: 'Pick a data source' })
  })

  it('requires required props and source keys, and reduces a sheet address to its id', () => {
    const table = formOf(newWidgetRecord('table', []), 12)
    expect(save(table)).toEqual({ error: 'columns is required' })
    table.props.columns = 'name, value'
    table.kind = 'google.sheets'
    expect(save(table)).toEqual({ error: 'spreadsheetId is required for google.sheets' })
    table.sources['google.sheets']!.spreadsheetId = 'https://docs.google.com/spreadsheets/d/abc123/edit'
    expect(save(table)).toEqual({ record: { id: 'table', type: 'table', columns: ['name', 'value'], source: { kind: 'google.sheets', spreadsheetId: 'abc123' } } })
    expect(table.sources['google.sheets']!.spreadsheetId).toBe('abc123')
  })

  it('loads an existing widget and keeps every kind’s fields when switching', () => {
    const record = widgetRecord(
      { id: 'c', type: 'chart', span: 6, rows: 2, source: { kind: 'vault.fields', field: 'mood', range: '7d' }, props: { chart: 'bar', stackFields: ['a', 'b'], showLegend: true } },
      12,
    )
    const form = formOf(record, 12)
    expect(form.props).toMatchObject({ chart: 'bar', stackFields: 'a, b', showLegend: true, unit: '' })
    form.kind = 'vault.metrics'
    form.sources['vault.metrics']!.metric = 'tag_distribution'
    form.kind = 'vault.fields'
    expect(save(form, ['c'], false)).toEqual({
      record: { id: 'c', type: 'chart', span: 6, rows: 2, chart: 'bar', stackFields: ['a', 'b'], showLegend: true, source: { kind: 'vault.fields', field: 'mood', range: '7d' } },
    })
  })

  it('writes records fields without empty cells and rows', () => {
    const form = formOf(newWidgetRecord('links', []), 12)
    form.props.links = [{ label: 'Site', url: 'https://example.com', note: '' }, { label: '', url: '', note: '' }]
    expect(save(form)).toEqual({ record: { id: 'links', type: 'links', links: [{ label: 'Site', url: 'https://example.com' }] } })
    form.props.links = [{ label: ' ', url: '', note: '' }]
    expect(save(form)).toEqual({ error: 'links is required' })
  })
})
