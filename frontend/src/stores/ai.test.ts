import { afterEach, describe, expect, it, vi } from 'vitest'
import { openVault } from '../testing/harness'
import { uninstall } from '../testing/fakeBackend'
import { proposedEdit, useAiStore, type ChatMessage } from './ai'
import { useEditorStore } from './editor'
import { useSettingsStore } from './settings'

const armor = '-----BEGIN PGP MESSAGE-----'
afterEach(() => {
  vi.useRealTimers()
  uninstall()
})

async function chatOver(files: Record<string, string>, open?: string) {
  const v = await openVault(files, (f) => (f.aiAvailable = true))
  if (open) await v.notes.openNote(open)
  v.fake.calls.length = 0
  return { ...v, ai: useAiStore() }
}
const sent = (fake: { calls: { op: string; args: unknown[] }[] }) => fake.calls.filter((c) => c.op.startsWith('AI'))

describe('routing', () => {
  it('goes to AIChat without a vault and to AIChatWithTools with one', async () => {
    const { fake, ai } = await chatOver({ 'a.md': 'alpha' }, '/vault/a.md')
    await ai.sendMessage('with vault')
    useSettingsStore().vaultPath = ''
    await ai.sendMessage('without')
    expect(sent(fake).map((c) => [c.op, c.args[0], c.args[1], c.args[3]])).toEqual([
      ['AIChatWithTools', 'alpha', 'with vault', '/vault/a.md'],
      ['AIChat', 'alpha', 'without', '/vault/a.md'],
    ])
    expect(ai.messages.map((m) => m.content)).toEqual(['with vault', 'Answer to with vault', 'without', 'Answer to without'])
  })

  it('asks the vault, scoped when the trimmed filter is not empty', async () => {
    const { fake, ai } = await chatOver({})
    ai.askVaultMode = true
    await ai.sendMessage('q1')
    ai.askVaultScope = '  Ada '
    await ai.sendMessage('q2')
    expect(sent(fake).map((c) => [c.op, c.args[0], c.args.length === 3 ? c.args[2] : null])).toEqual([
      ['AIAskVault', 'q1', null],
      ['AIAskVaultScoped', 'q2', 'Ada'],
    ])
  })

  it('a preset question with an empty filter sends nothing', async () => {
    const { fake, ai } = await chatOver({})
    ai.askVaultMode = true
    ai.askVaultScope = '   '
    await ai.ask((s) => `brief for ${s}`)
    await ai.sendMessage('   ')
    expect(sent(fake)).toEqual([])
  })

  it('sends only the last 19 earlier messages after 30 exchanges', async () => {
    const { fake, ai } = await chatOver({})
    for (let i = 0; i < 30; i++) await ai.sendMessage(`q${i}`)
    fake.calls.length = 0
    await ai.sendMessage('last')
    const history = JSON.parse(String(sent(fake)[0]!.args[2])) as { role: string; content: string }[]
    expect(history).toHaveLength(19)
    expect(history[0]).toEqual({ role: 'assistant', content: 'Answer to q20' })
    expect(history.at(-1)).toEqual({ role: 'assistant', content: 'Answer to q29' })
  })
})

describe('note text never sent', () => {
  type Fake = import('../testing/fakeBackend').FakeBackend
  const cases: [string, Record<string, string>, (f: Fake) => void][] = [
    ['an encrypted note', { 'a.md': `${armor}\nsecret` }, (f) => (f.unlocked = true)],
    ['a health-sensitive note', { 'a.md': '---\nsensitivity: health\n---\nsecret' }, () => {}],
    ['a note in an excluded folder', { 'sub/deep/a.md': 'secret' }, (f) => (f.permissions = { aiExcludedFolders: ['sub/'], aiExcludedTags: [] })],
    ['a note with an excluded tag', { 'a.md': '---\ntags: [Work, private]\n---\nsecret' }, (f) => (f.permissions = { aiExcludedFolders: [], aiExcludedTags: ['#Private'] })],
    ['unreadable privacy settings', { 'a.md': 'secret' }, (f) => f.failing.set('PermissionsGet', 'invalid permissions file: x')],
  ]
  it.each(cases)('%s', async (name, files, setup) => {
    const v = await openVault(files, (f) => {
      f.aiAvailable = true
      setup(f)
    })
    await v.notes.openNote(`/vault/${Object.keys(files)[0]}`)
    if (name === 'an encrypted note') await vi.waitFor(() => expect(v.notes.activeNote?.encrypted).toBe(true))
    v.fake.calls.length = 0
    await useAiStore().sendMessage('q')
    expect(sent(v.fake).map((c) => [c.op, c.args[0], c.args[3]])).toEqual([['AIChatWithTools', '', null]])
  })

  it('sends the text of a note outside the exclusions', async () => {
    const { fake, ai } = await chatOver({ 'ok/a.md': '---\ntags: [work]\n---\nfine' }, '/vault/ok/a.md')
    fake.permissions = { aiExcludedFolders: ['sub'], aiExcludedTags: ['private'] }
    await ai.sendMessage('q')
    expect(sent(fake)[0]!.args[0]).toBe('---\ntags: [work]\n---\nfine')
  })
})

describe('stop, failure and retry', () => {
  it('ignores the late answer of a stopped request', async () => {
    vi.useFakeTimers()
    const { fake, ai } = await chatOver({})
    fake.latencies.set('AIChatWithTools', 1000)
    const pending = ai.sendMessage('slow')
    await vi.advanceTimersByTimeAsync(10)
    expect(ai.chatLoading).toBe(true)
    ai.stop()
    expect(ai.chatLoading).toBe(false)
    await vi.advanceTimersByTimeAsync(1000)
    await pending
    expect(ai.messages.map((m) => [m.role, m.content, m.streaming])).toEqual([['user', 'slow', false], ['assistant', '', false]])
  })

  it('shows the failure, drops the pending answer and retries the last question', async () => {
    const { fake, ai } = await chatOver({})
    fake.failing.set('AIChatWithTools', '')
    await ai.sendMessage('q')
    expect(ai.chatError).toBe('Failed to reach AI. Check your provider settings.')
    expect(ai.messages.map((m) => m.role)).toEqual(['user'])
    fake.failing.clear()
    await ai.retry()
    expect(ai.chatError).toBe('')
    expect(ai.messages.map((m) => m.content)).toEqual(['q', 'Answer to q'])
    await ai.retry()
    expect(ai.messages.map((m) => m.content)).toEqual(['q', 'Answer to q'])
    expect(fake.count('AIChatWithTools')).toBe(3)
  })

  it('shows the unavailable text while the assistant is not there', async () => {
    const v = await openVault({})
    const ai = useAiStore()
    await ai.sendMessage('q')
    expect(ai.chatError).toBe('AIChatWithTools is unavailable in this session')
    ai.newTopic()
    expect([ai.chatError, ai.messages.length]).toEqual(['', 0])
    void v
  })
})

describe('applying a proposed edit', () => {
  function proposal(path: string, oldText: string, newText: string): ChatMessage {
    const result = JSON.stringify({ path, oldText, newText })
    return { role: 'assistant', content: 'edit', timestamp: 0, streaming: false, toolCalls: [{ toolName: 'propose_note_edit', args: '{}', result }] }
  }

  it('reads the proposal from the last propose_note_edit call that answered', () => {
    const edit = { path: '/vault/a.md', oldText: 'a', newText: 'b' }
    const calls = (...c: [string, string, string?][]) => ({ ...proposal('', '', ''), toolCalls: c.map(([toolName, result, error]) => ({ toolName, args: '{}', result, error })) })
    expect(proposedEdit(calls(['propose_note_edit', JSON.stringify(edit)], ['search_notes', '[]']))).toEqual(edit)
    expect(proposedEdit(calls(['propose_note_edit', JSON.stringify(edit)], ['propose_note_edit', '', 'note is encrypted']))).toEqual(edit)
    expect(proposedEdit(calls(['read_note', JSON.stringify(edit)]))).toBeUndefined()
    expect(proposedEdit(calls(['propose_note_edit', '{"path":"x"}']))).toBeUndefined()
    expect(proposedEdit(calls(['propose_note_edit', 'not json']))).toBeUndefined()
  })

  it('saves pending typing first and applies over the saved text', async () => {
    vi.useFakeTimers()
    const { fake, notes, ai } = await chatOver({ 'a.md': 'one' }, '/vault/a.md')
    notes.onEdit('two')
    const m = proposal('/vault/a.md', 'two', 'three')
    expect(await ai.applyEdit(m)).toBe(true)
    expect(fake.calls.map((c) => c.op)).toEqual(['WriteFile', 'ApplyChatNoteEdit'])
    expect([m.applied, useEditorStore().content, useEditorStore().modified, notes.activeNote?.content]).toEqual([true, 'three', false, 'three'])
    expect(fake.nodes.get('/vault/a.md')?.content).toBe('three')
  })

  it('is refused when the note changed since the proposal', async () => {
    vi.useFakeTimers()
    const { fake, notes, ai } = await chatOver({ 'a.md': 'one' }, '/vault/a.md')
    notes.onEdit('one and more')
    const m = proposal('/vault/a.md', 'one', 'new')
    expect(await ai.applyEdit(m)).toBe(false)
    expect(m.applyError).toMatch(/changed since this edit was proposed/)
    expect(fake.count('ApplyChatNoteEdit')).toBe(0)
    expect([useEditorStore().content, fake.nodes.get('/vault/a.md')?.content]).toEqual(['one and more', 'one and more'])
  })

  it('keeps the back end refusal on the message', async () => {
    const { ai } = await chatOver({ 'a.md': 'one', 'b.md': 'bee' }, '/vault/a.md')
    const m = proposal('/vault/b.md', 'stale', 'new')
    expect(await ai.applyEdit(m)).toBe(false)
    expect(m.applyError).toBe('the note changed since the edit was proposed')
  })
})
