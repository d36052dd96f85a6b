import { describe, expect, it } from 'vitest'
import { cleanTag, filterTags, mergeConfirmText, mergeProblem, renameConfirmText, renameProblem, resultText, sortTags } from './tags'

const tags = [
  { tag: 'work', count: 3 },
  { tag: 'Work', count: 1 },
  { tag: 'garden', count: 5 },
  { tag: 'tag10', count: 3 },
  { tag: 'tag2', count: 3 },
  { tag: 'apple', count: 1 },
]

describe('tag list', () => {
  it('sorts by count, ties by name, or by name', () => {
    expect(sortTags(tags, 'count').map((t) => t.tag)).toEqual(['garden', 'tag2', 'tag10', 'work', 'apple', 'Work'])
    expect(sortTags(tags, 'name').map((t) => t.tag)).toEqual(['apple', 'garden', 'tag2', 'tag10', 'work', 'Work'])
  })
  it.each([
    ['', 6],
    ['#gar', 1],
    ['WORK', 2],
    ['zzz', 0],
  ])('filter %j keeps %i', (q, n) => {
    expect(filterTags(tags, q)).toHaveLength(n)
  })
})

describe('rename and merge checks', () => {
  it.each([
    ['  #plans ', 'plans'],
    ['##x', 'x'],
    ['# ', ''],
  ])('cleans %j to %j', (text, clean) => expect(cleanTag(text)).toBe(clean))

  it.each([
    ['', "the new tag name can't be empty"],
    ['#', "the new tag name can't be empty"],
    ['projects', ''],
  ])('rename to %j: %j', (to, problem) => expect(renameProblem(to)).toBe(problem))

  it.each([
    ['work', 'garden', ''],
    ['work', '#garden', ''],
    ['work', 'Garden', 'No existing tag named "#Garden" -- the merge target must already exist.'],
    ['work', 'plans', 'No existing tag named "#plans" -- the merge target must already exist.'],
    ['work', 'work', 'Choose a tag other than "#work" to merge into.'],
    ['work', 'Work', ''],
    ['work', ' ', 'Enter the tag to merge into.'],
  ])('merge %s into %j: %j', (from, into, problem) => expect(mergeProblem(from, into, tags)).toBe(problem))
})

describe('confirmation and result texts', () => {
  it('name the number of notes', () => {
    expect(renameConfirmText('work', ' #job', 3)).toBe('Rename "#work" to "#job" in 3 notes? Every note that carries the tag is rewritten.')
    expect(mergeConfirmText('Work', 'work', 1)).toBe('Merge "#Work" into "#work"? The tag is replaced in 1 note.')
  })
  it.each([
    [{ updated: 3, skipped: 0 }, false, 'Renamed "#a" to "#b" in 3 notes'],
    [{ updated: 1, skipped: 1 }, false, 'Renamed "#a" to "#b" in 1 note; 1 note left unchanged because it is encrypted'],
    [{ updated: 0, skipped: 2 }, false, 'Renamed "#a" to "#b" in 0 notes; 2 notes left unchanged because they are encrypted'],
    // a merge counts every note that carries either tag: they all carry the target afterwards
    [{ updated: 3, skipped: 0 }, true, 'Merged "#a" into "#b": 3 notes carry it now'],
  ])('%j (merge: %s) → %j', (result, merged, text) => expect(resultText(result, 'a', 'b', merged)).toBe(text))
})
