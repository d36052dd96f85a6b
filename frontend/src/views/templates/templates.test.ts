import { beforeEach, describe, expect, it } from 'vitest'
import { freeNoteName, galleryTemplates, matchesTemplate, noteNameFor, ownTemplate, previewText, readRecent, recentKey, recentTemplates, rememberUse, withRecent, type Template } from './templates'

const mine: Template = { key: 'mine:/v/Templates/Standup.md', title: 'Standup', description: '', content: '# Standup\n\nYesterday, today, blockers' }

describe('template search', () => {
  it.each([
    ['', true],
    ['stand', true],
    ['STANDUP', true],
    ['blockers', true],
    ['today blockers', true],
    ['today retro', false],
    ['meeting', false],
  ])('%j matches: %s', (query, match) => {
    expect(matchesTemplate(mine, query)).toBe(match)
  })
  it('finds gallery templates by their content', () => {
    expect(galleryTemplates.filter((t) => matchesTemplate(t, 'milestones')).map((t) => t.title)).toEqual(['Project plan'])
  })
})

describe('note names from templates', () => {
  it.each([
    ['Meeting notes', 'Meeting notes'],
    ['a/b: c?', 'a b c'],
    ['..hidden', 'hidden'],
    ['  ', 'Untitled'],
  ])('%j → %j', (title, name) => {
    expect(noteNameFor(title)).toBe(name)
  })
  it('numbers a taken name', () => {
    expect(freeNoteName('Plan', [])).toBe('Plan.md')
    expect(freeNoteName('Plan', ['Plan.md', 'Plan 2.md'])).toBe('Plan 3.md')
  })
})

describe('recently used templates', () => {
  beforeEach(() => localStorage.clear())
  it('puts the latest first, once, and keeps six', () => {
    let list = withRecent([], { key: 'gallery:a', title: 'A' }, 1)
    for (let i = 0; i < 7; i++) list = withRecent(list, { key: `gallery:${i}`, title: `${i}` }, 10 + i)
    list = withRecent(list, { key: 'gallery:3', title: '3' }, 99)
    expect(list.map((r) => r.key)).toEqual(['gallery:3', 'gallery:6', 'gallery:5', 'gallery:4', 'gallery:2', 'gallery:1'])
    expect(list[0]!.usedAt).toBe(99)
  })
  it('refuses keys of another kind or over 1,024 characters', () => {
    expect(withRecent([], { key: 'other:x', title: 'X' }, 1)).toEqual([])
    expect(withRecent([], { key: 'mine:' + 'x'.repeat(1020), title: 'X' }, 1)).toEqual([])
    expect(withRecent([], { key: 'mine:' + 'x'.repeat(1019), title: 'X' }, 1)).toHaveLength(1)
  })
  it('stores the list and reads back only valid entries', () => {
    rememberUse({ key: 'gallery:meeting', title: 'Meeting notes' }, 5)
    expect(readRecent()).toEqual([{ key: 'gallery:meeting', title: 'Meeting notes', usedAt: 5 }])
    localStorage.setItem(recentKey, '[{"key":"bad","title":"x","usedAt":1},{"key":"gallery:daily","title":"D","usedAt":2}]')
    expect(readRecent().map((r) => r.key)).toEqual(['gallery:daily'])
    localStorage.setItem(recentKey, '{"not":"a list"}')
    expect(readRecent()).toEqual([])
  })
  it('shows only recent entries that still exist', () => {
    const recent = [{ key: 'mine:/gone.md', title: 'Gone', usedAt: 3 }, { key: mine.key, title: 'Standup', usedAt: 2 }]
    expect(recentTemplates(recent, [mine, ...galleryTemplates]).map((t) => t.title)).toEqual(['Standup'])
  })
})

describe('template cards', () => {
  it.each([
    ['# Standup\n\nYesterday\n- [ ] today\n\n---\n> **blockers**', 'Yesterday · today · blockers'],
    ['## Agenda\n| a | b |\n| --- | --- |', 'Agenda · a  b'],
    ['# Only a title\n', ''],
  ])('previews %j as %j', (content, preview) => {
    expect(previewText(content)).toBe(preview)
  })
  it('cuts a long preview', () => {
    expect(previewText('word '.repeat(100), 20)).toBe('word word word word…')
  })
  it('takes the title of an own template from its file name', () => {
    expect(ownTemplate('/v/Templates/Standup.md', 'x')).toEqual({ key: 'mine:/v/Templates/Standup.md', title: 'Standup', description: '', content: 'x' })
  })
})
