import { describe, expect, it } from 'vitest'
import { inputStartAsLookbehind, withSearchableAnchors } from './regexAnchors'

describe('inputStartAsLookbehind', () => {
  const cases: [string, string, boolean, string][] = [
    ['a leading optional group', '(^[\\t ]+)?(\\/\\/)', true, '((?<![\\s\\S])[\\t ]+)?(\\/\\/)'],
    ['negated classes stay', '[^a]b[^\\]^]', false, '[^a]b[^\\]^]'],
    ['an escaped caret stays', 'a\\^b', false, 'a\\^b'],
    ['nested classes with v', '[[^a]--[b]]^', true, '[[^a]--[b]](?<![\\s\\S])'],
    ['a bracket inside a class without v', '[a[]^', false, '[a[](?<![\\s\\S])'],
    ['no caret at all', 'abc', true, 'abc'],
  ]
  it.each(cases)('%s', (_n, source, v, want) => expect(inputStartAsLookbehind(source, v)).toBe(want))
})

describe('withSearchableAnchors', () => {
  it('keeps what the pattern matches, at the start and further in', () => {
    const line = '  return Math.PI * r ** 2 // square metres'
    for (const [at, text, index, lead] of [[25, line, 26, undefined], [0, '  // x', 0, '  ']] as const) {
      const re = withSearchableAnchors(new RegExp('(^[\\t ]+)?(\\/\\/)', 'dgv'))
      re.lastIndex = at
      const m = re.exec(text)
      expect([m?.index, m?.[1]]).toEqual([index, lead])
      expect(re.flags).toBe('dgv')
    }
  })

  it('leaves subclasses alone', () => {
    class Emulated extends RegExp {}
    const re = new Emulated('^a', 'g')
    expect(withSearchableAnchors(re)).toBe(re)
  })
})
