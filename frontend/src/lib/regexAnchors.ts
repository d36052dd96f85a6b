/**
 * The web view's regular-expression engine mishandles a search that starts
 * past the beginning of the text when the pattern opens with an optional
 * group holding the input-start assertion: `(^[\t ]+)?(\/\/)` finds nothing
 * from index 25 of "  return Math.PI * r ** 2 // square metres", where it
 * should match the comment at 26. The highlighter's grammars are full of such
 * patterns, so code came out wrongly coloured in the window (and right in
 * other browsers). A lookbehind that nothing precedes asserts the same place
 * and is searched correctly.
 */
const inputStart = '(?<![\\s\\S])'

/**
 * `source` with every `^` that asserts the input start (not escaped, not in a
 * character class) written as a lookbehind. `unicodeSets` says whether the
 * pattern has the `v` flag, where character classes nest.
 */
export function inputStartAsLookbehind(source: string, unicodeSets: boolean): string {
  if (!source.includes('^')) return source
  let out = ''
  let depth = 0
  for (let i = 0; i < source.length; i++) {
    const c = source[i]!
    if (c === '\\') {
      out += c + (source[i + 1] ?? '')
      i++
      continue
    }
    if (c === '[') {
      if (depth === 0 || unicodeSets) depth++
    } else if (c === ']' && depth > 0) {
      depth--
    } else if (c === '^' && depth === 0) {
      out += inputStart
      continue
    }
    out += c
  }
  return out
}

/** A plain RegExp rebuilt with the anchors rewritten; other regular-expression objects as they are. */
export function withSearchableAnchors(re: RegExp): RegExp {
  if (Object.getPrototypeOf(re) !== RegExp.prototype) return re
  const source = inputStartAsLookbehind(re.source, re.flags.includes('v'))
  return source === re.source ? re : new RegExp(source, re.flags)
}
