import { afterEach, describe, expect, it } from 'vitest'
import { openVault } from '../testing/harness'
import { uninstall } from '../testing/fakeBackend'
import { requestedPass, useDocPassesStore } from './docPasses'
import { useEditorStore } from './editor'
import { useToastStore } from './toast'

afterEach(() => uninstall())

const call = (toolName: string, result: string, error?: string) => ({ toolName, args: '{}', result, error })

describe('requestedPass', () => {
  it('takes the last pass tool that answered', () => {
    expect(requestedPass([call('search_notes', '[]'), call('suggest_document_edits', '{"instruction":"fix it","note":"n"}')])).toEqual({ kind: 'revise', instruction: 'fix it' })
    expect(requestedPass([call('format_document', '{"instruction":"tidy"}'), call('suggest_document_edits', '', 'failed')])).toEqual({ kind: 'format', instruction: 'tidy' })
    expect(requestedPass([call('format_document', 'not json')])).toBeNull()
    expect(requestedPass(undefined)).toBeNull()
  })
})

describe('the passes over the open note', () => {
  async function over(text: string) {
    const v = await openVault({ 'a.md': text }, (f) => (f.aiAvailable = true))
    await v.notes.openNote('/vault/a.md')
    return { ...v, passes: useDocPassesStore(), editor: useEditorStore() }
  }

  it('revise: each section alone; a failing one is reported, the others suggest', async () => {
    const text = `${'Teh first line.\n'.repeat(400)}Second part\n`
    const { fake, passes, editor, notes } = await over(text)
    let n = 0
    fake.aiReply = (_op, args) => {
      if (n++ === 1) throw new Error('the model is busy')
      return String(args[1]).replace('Teh', 'The')
    }
    await passes.revise('/vault/a.md', text, 'fix spelling')
    const revisions = fake.calls.filter((c) => c.op === 'AIReviseDocumentSection')
    expect(revisions.length).toBe(2)
    expect(revisions.every((c) => c.args[0] === 'fix spelling' && c.args[2] === '/vault/a.md')).toBe(true)
    expect(passes.failures).toEqual(['Part 2 of 2 could not be revised: the model is busy'])
    expect(passes.suggestions).toHaveLength(1)
    const [s] = passes.suggestions
    expect([s!.from, s!.original, s!.replacement]).toEqual([0, 'Teh first line.\n', 'The first line.\n'])
    expect(await passes.accept(s!)).toBe(true)
    expect(editor.content.startsWith('The first line.\nTeh first line.\n')).toBe(true)
    expect(fake.nodes.get('/vault/a.md')?.content).toBe(editor.content)
    expect(notes.activeNote?.path).toBe('/vault/a.md')
  })

  it('format: the joined result is a preview that Apply writes', async () => {
    const { fake, passes, editor } = await over('title\n\n* a\n* b\n')
    fake.aiReply = () => '# Title\n\n- a\n- b'
    await passes.format('/vault/a.md', editor.content, 'tidy')
    expect(passes.preview?.text).toBe('# Title\n\n- a\n- b\n')
    expect(await passes.applyPreview()).toBe(true)
    expect(editor.content).toBe('# Title\n\n- a\n- b\n')
    expect(fake.nodes.get('/vault/a.md')?.content).toBe('# Title\n\n- a\n- b\n')
  })

  it('a writing action: its one suggestion is rejected or accepted into the saved note; an "Error:" answer is a toast', async () => {
    const text = 'Plant the beans.\n'
    const { fake, passes, editor } = await over(text)
    const path = '/vault/a.md'
    expect(await passes.suggest(path, 'Shorten', { from: 0, to: 16, original: 'Plant the beans.' }, async () => 'Sow beans.')).toBe(true)
    expect(passes.suggestions.map((s) => [s.from, s.to, s.replacement])).toEqual([[0, 16, 'Sow beans.']])
    passes.reject(passes.suggestions[0]!)
    expect([passes.open, editor.content]).toEqual([false, text])

    await passes.suggest(path, 'Summarize', { from: 17, to: 17, original: '' }, async () => 'Beans.', (reply) => `\n${reply}`)
    expect(await passes.accept(passes.suggestions[0]!)).toBe(true)
    expect([passes.open, editor.content]).toEqual([false, 'Plant the beans.\n\nBeans.'])
    expect(fake.nodes.get(path)?.content).toBe(editor.content)

    expect(await passes.suggest(path, 'Shorten', { from: 0, to: 5, original: 'Plant' }, async () => 'Error: the model is away')).toBe(false)
    expect(passes.open).toBe(false)
    expect(useToastStore().toasts.map((t) => [t.type, t.message])).toContainEqual(['error', 'Error: the model is away'])
  })
})
