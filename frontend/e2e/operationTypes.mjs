// The UI's declared operation types, read from the `op<[args], Result>()`
// declarations with the TypeScript compiler, and their comparison with the
// types the back end publishes (`GET /__bridge/types`).
//
// Both sides speak JSON kinds: "string", "boolean", "integer", "number",
// "array", "object", "null" and "any" (anything). A TypeScript `number` is
// "number"; the back end's "integer" and "number" both accept it. A union is
// a set of kinds; "any" on either side matches every kind.
import path from 'node:path'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'

const frontend = path.dirname(path.dirname(fileURLToPath(import.meta.url)))
const ts = createRequire(path.join(frontend, 'package.json'))('typescript')

/** The bound objects and the tables of operations.ts that declare them. */
export const boundTables = { App: 'appOperations', GoogleAPI: 'googleOperations' }

/**
 * The declared operations of `entry` (a module exporting the `tables`):
 * { Object: { Name: { args: [kinds…], required: n, result: kinds } } }, each
 * `kinds` a sorted array of kind names.
 */
export function declaredOperations(entry, tables = boundTables) {
  const program = ts.createProgram([entry], {
    strict: true,
    noEmit: true,
    skipLibCheck: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    lib: ['lib.es2022.d.ts', 'lib.dom.d.ts'],
    types: [],
  })
  const checker = program.getTypeChecker()
  const source = program.getSourceFile(entry)
  if (!source) throw new Error(`cannot read ${entry}`)
  // A declaration that does not compile reads as "any" and would match
  // anything: refuse to compare then.
  const dir = path.dirname(path.resolve(entry)) + path.sep
  const errors = program
    .getSourceFiles()
    .filter((f) => path.resolve(f.fileName).startsWith(dir))
    .flatMap((f) => [...program.getSyntacticDiagnostics(f), ...program.getSemanticDiagnostics(f)])
  if (errors.length) throw new Error(`the declarations do not compile:\n${ts.formatDiagnostics(errors, { getCanonicalFileName: (f) => f, getCurrentDirectory: () => dir, getNewLine: () => '\n' })}`)
  const exported = new Map(checker.getExportsOfModule(checker.getSymbolAtLocation(source)).map((s) => [s.name, s]))
  const out = {}
  for (const [object, table] of Object.entries(tables)) {
    const symbol = exported.get(table)
    if (!symbol) throw new Error(`${entry} exports no table ${table}`)
    const tableType = checker.getTypeOfSymbolAtLocation(symbol, source)
    out[object] = {}
    for (const prop of checker.getPropertiesOfType(tableType)) {
      out[object][prop.name] = declaration(checker, checker.getTypeOfSymbolAtLocation(prop, source), `${object}.${prop.name}`)
    }
  }
  return out
}

function declaration(checker, opType, name) {
  const [args, result] = checker.getTypeArguments(opType)
  if (!args || !result || !checker.isTupleType(args)) throw new Error(`${name} is not declared as op<[args], Result>()`)
  const elements = checker.getTypeArguments(args)
  const flags = args.target.elementFlags
  if (flags.some((f) => f & ts.ElementFlags.Variable)) throw new Error(`${name} declares a rest argument`)
  // A trailing argument the UI may leave out is typed `T | undefined`; left
  // out, it is missing from the call rather than null.
  const optional = (t, i) => (flags[i] & ts.ElementFlags.Optional && t.isUnion() ? t.types.filter((m) => !(m.flags & ts.TypeFlags.Undefined)) : [t])
  return {
    args: elements.map((t, i) => kindsOf(checker, optional(t, i))),
    required: flags.filter((f) => f & ts.ElementFlags.Required).length,
    result: kindsOf(checker, result),
  }
}

/** The JSON kinds a value of TypeScript type `type` (or of any of a list of types) can take. */
export function kindsOf(checker, type) {
  const kinds = new Set()
  const visit = (t) => {
    const f = t.flags
    if (f & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) kinds.add('any')
    else if (t.isUnion()) t.types.forEach(visit)
    else if (f & ts.TypeFlags.StringLike) kinds.add('string')
    else if (f & ts.TypeFlags.NumberLike) kinds.add('number')
    else if (f & ts.TypeFlags.BooleanLike) kinds.add('boolean')
    else if (f & ts.TypeFlags.Null) kinds.add('null')
    else if (f & (ts.TypeFlags.Undefined | ts.TypeFlags.Void)) kinds.add('null')
    else if (checker.isArrayType(t) || checker.isTupleType(t)) kinds.add('array')
    else if (f & (ts.TypeFlags.Object | ts.TypeFlags.Intersection | ts.TypeFlags.NonPrimitive)) kinds.add('object')
    else throw new Error(`no JSON kind for the type ${checker.typeToString(t)}`)
  }
  ;[type].flat().forEach(visit)
  return kinds.has('any') ? ['any'] : [...kinds].sort()
}

const show = (kinds) => kinds.join('|')

/** True when every kind on one side has a counterpart on the other. */
function sameKinds(ui, published) {
  if (ui.includes('any') || published.includes('any')) return true
  const accepts = (p, u) => p === u || (u === 'number' && p === 'integer')
  return ui.every((u) => published.some((p) => accepts(p, u))) && published.every((p) => ui.some((u) => accepts(p, u)))
}

/**
 * Where the UI's declarations disagree with the published types, one line
 * each: a call the declaration allows that the back end refuses (too many or
 * too few arguments), an argument or result of other kinds, or an
 * operation without published types.
 */
export function compareOperations(ui, published) {
  const problems = []
  for (const [object, ops] of Object.entries(ui)) {
    for (const [name, d] of Object.entries(ops)) {
      const at = `${object}.${name}`
      const p = published[object]?.[name]
      if (!p) {
        problems.push(`${at}: the back end publishes no types for it`)
        continue
      }
      const bound = p.args.length
      const least = bound - (p.optional ?? 0)
      if (d.args.length > bound) problems.push(`${at}: the UI passes up to ${d.args.length} arguments, the back end takes at most ${bound}`)
      if (d.required < least) problems.push(`${at}: the UI may pass ${d.required} arguments, the back end needs at least ${least}`)
      d.args.forEach((kinds, i) => {
        const want = p.args[i]
        if (want === undefined) return
        const wanted = want.split('|').sort()
        if (!sameKinds(kinds, wanted)) problems.push(`${at}: argument ${i + 1} is ${show(kinds)} in the UI, ${want} in the back end`)
      })
      const result = p.result.split('|').sort()
      if (!sameKinds(d.result, result)) problems.push(`${at}: the result is ${show(d.result)} in the UI, ${p.result} in the back end`)
    }
  }
  return problems
}
