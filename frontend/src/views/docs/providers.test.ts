import { describe, expect, it } from 'vitest'
import { googleProvider, icloudProvider, sharedProvider } from './providers'
import type { DocItem } from '../../lib/cloudDocs'

const doc: DocItem = { id: 'd1', name: 'Plan', kind: 'doc' }

describe('document providers', () => {
  it('a document opened again gets its session back, so it waits for its pending saves', () => {
    const first = googleProvider.open(doc)
    expect(googleProvider.open(doc)).toBe(first)
    expect(sharedProvider.open(doc)).toBe(first)
    expect(icloudProvider.open(doc)).not.toBe(first)
    expect(googleProvider.open({ ...doc, id: 'd2' })).not.toBe(first)
  })

  it.each([
    ['a Google Doc', googleProvider, doc, ['Open in Google Docs', 'Rename', 'Move to…', 'Share…', 'Tags…', 'Add star', 'Download as PDF', 'Download as Word', 'Encrypt Doc', 'Move to trash']],
    ['a Drive folder', googleProvider, { id: 'f', name: 'F', kind: 'folder' }, ['Rename', 'Move to…', 'Share…', 'Tags…', 'Add star']],
    ['an encrypted note in Drive', googleProvider, { id: 'e', name: 'E', kind: 'file', encrypted: true, starred: true }, ['Open in Google Drive', 'Rename', 'Move to…', 'Share…', 'Tags…', 'Remove star', 'Decrypt Doc']],
    ['a shared Doc', sharedProvider, doc, ['Open in Google Docs']],
    ['an iCloud document', icloudProvider, doc, ['Open in Pages', 'Open in Numbers', 'Open in Keynote', 'Rename', 'Move to…', 'Encrypt Doc', 'Delete']],
    ['an iCloud folder', icloudProvider, { id: 'f', name: 'F', kind: 'folder' }, []],
  ] as const)('%s offers its actions', (_n, provider, item, labels) => {
    expect(provider.actions(item as DocItem).map((a) => a.label)).toEqual(labels)
  })
})
