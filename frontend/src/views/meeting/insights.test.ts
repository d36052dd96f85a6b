import { describe, expect, it } from 'vitest'
import { actionTask, attendeesText, summaryText } from './insights'

describe('meeting insights', () => {
  it('writes the comment with the sections that have items', () => {
    const text = summaryText({
      summary: ' We planned the launch. ',
      decisions: ['Ship on Friday'],
      actionItems: [{ title: 'Write notes', owner: 'Ada', due: '2026-12-30' }, { title: 'Book room' }],
      keyInfo: null,
    })
    expect(text).toBe('Summary\nWe planned the launch.\n\nDecisions\n- Ship on Friday\n\nAction items\n- Write notes (Ada) due 2026-12-30\n- Book room')
  })

  const dues: [string | undefined, string | undefined][] = [
    ['2026-12-30', '2026-12-30T00:00:00.000Z'],
    ['next week', undefined],
    [undefined, undefined],
  ]
  it.each(dues)('turns due %j into %j', (due, sent) => {
    expect(actionTask({ title: ' Call ', due }, 'Sync').due).toBe(sent)
  })

  it('keeps owner and meeting in the task notes and sends guests as a list', () => {
    expect(actionTask({ title: 'Call', owner: 'Bo' }, 'Sync')).toEqual({ title: 'Call', notes: 'Owner: Bo\nFrom the meeting “Sync”' })
    expect(actionTask({ title: 'Call' }, '')).toEqual({ title: 'Call' })
    expect(JSON.parse(attendeesText([{ email: 'a@x.org', displayName: 'A' }, { email: 'b@x.org' }]))).toEqual([
      { email: 'a@x.org', name: 'A' },
      { email: 'b@x.org', name: '' },
    ])
    expect(attendeesText([])).toBe('')
  })
})
