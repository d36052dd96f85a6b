import { describe, expect, it } from 'vitest'
import { linkAction, resolveNoteLink, resolveNoteLinkTarget, splitNoteLink, vaultImageSrc } from './previewLinks'

describe('resolveNoteLink', () => {
  const paths = ['/v/a/plan.md', '/v/b/Plan.md', '/v/c/Deep/Notes.md', '/v/Plan.txt', '/v/x/road map.md']
  const cases: [string, string | null][] = [
    ['Plan', '/v/b/Plan.md'],
    ['PLAN', '/v/a/plan.md'],
    ['Deep/Notes', '/v/c/Deep/Notes.md'],
    ['Road Map', '/v/x/road map.md'],
    ['Missing', null],
  ]
  it.each(cases)('%s', (name, want) => expect(resolveNoteLink(name, paths)).toBe(want))
})

describe('heading links', () => {
  const paths = ['/v/a/Plan.md', '/v/Today.md']
  const cases: [string, string | null, string][] = [
    ['Plan#Steps', '/v/a/Plan.md', 'Steps'],
    ['Plan # Next steps ', '/v/a/Plan.md', 'Next steps'],
    ['#Steps', '/v/Today.md', 'Steps'],
    ['Missing#Steps', null, 'Steps'],
    ['Plan', '/v/a/Plan.md', ''],
  ]
  it.each(cases)('%s', (target, path, heading) => {
    expect(resolveNoteLinkTarget(target, paths, '/v/Today.md')).toBe(path)
    expect(splitNoteLink(target).heading).toBe(heading)
  })
})

describe('linkAction', () => {
  const cases: [string, ReturnType<typeof linkAction>][] = [
    ['https://example.org/a', { kind: 'external', url: 'https://example.org/a' }],
    ['mailto:a@b.c', { kind: 'external', url: 'mailto:a@b.c' }],
    ['attachments/My%20File.pdf', { kind: 'file', path: '/v/notes/attachments/My File.pdf' }],
    ['../other/x.md#part', { kind: 'file', path: '/v/other/x.md' }],
    ['#heading', { kind: 'none' }],
    ['/etc/passwd', { kind: 'none' }],
    ['//host/x', { kind: 'none' }],
    ['file:///etc/passwd', { kind: 'none' }],
    ['javascript:alert(1)', { kind: 'none' }],
    ['bad%E0%A4', { kind: 'none' }],
  ]
  it.each(cases)('%s', (href, want) => expect(linkAction(href, '/v/notes/Today.md')).toEqual(want))
})

describe('vaultImageSrc', () => {
  const cases: [string, string | null | undefined][] = [
    ['../Attachments/photo.jpg', '/vault-file/Attachments/photo.jpg'],
    ['attachments/My%20File.png', '/vault-file/notes/attachments/My%20File.png'],
    ['./a b/%231.png?v=2', '/vault-file/notes/a%20b/%231.png'],
    ['/v/notes/pic.png', '/vault-file/notes/pic.png'],
    ['../../outside.png', null],
    ['/etc/x.png', null],
    ['..', null],
    ['bad%E0%A4.png', null],
    ['https://example.org/a.png', undefined],
    ['data:image/png;base64,AAAA', undefined],
    ['//host/x.png', undefined],
  ]
  it.each(cases)('%s', (src, want) => expect(vaultImageSrc(src, '/v/notes/Today.md', '/v')).toBe(want))
  it('blocks relative images without an open vault', () => expect(vaultImageSrc('a.png', '/v/n.md', '')).toBeNull())
})
