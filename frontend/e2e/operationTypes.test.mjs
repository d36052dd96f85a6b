// The operations check itself: the UI's declarations read from a fixture and
// compared with published types, case by case.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { compareOperations, declaredOperations } from './operationTypes.mjs'

const fixture = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'operations.ts')
const declared = declaredOperations(fixture)

test('the declarations are read as JSON kinds with their optional arguments', () => {
  assert.deepEqual(declared.App.Search, { args: [['string'], ['number']], required: 2, result: ['array', 'null'] })
  assert.deepEqual(declared.App.Export, { args: [['string'], ['string']], required: 1, result: ['null', 'string'] })
  assert.deepEqual(declared.App.IntegrationsSet, { args: [['object']], required: 1, result: ['object'] })
  assert.deepEqual(declared.App.Raw, { args: [['any']], required: 1, result: ['any'] })
  assert.deepEqual(declared.GoogleAPI.GoogleAuthStatus, { args: [], required: 0, result: ['boolean'] })
})

const agreeing = {
  ReadFile: { args: ['string'], optional: 0, result: 'string' },
  Search: { args: ['string', 'integer'], optional: 0, result: 'array|null' },
  IntegrationsSet: { args: ['object'], optional: 0, result: 'object' },
  Export: { args: ['string', 'string'], optional: 1, result: 'null|string' },
  Track: { args: ['string', 'object'], optional: 0, result: 'null' },
  Raw: { args: ['array'], optional: 0, result: 'object' },
  Flag: { args: ['boolean'], optional: 0, result: 'boolean' },
}
const googleAgreeing = { GoogleAuthStatus: { args: [], optional: 0, result: 'boolean' } }

// [case, the App operation, what the back end publishes for it, the problem found or none]
const cases = [
  ['matching kinds; a TypeScript number is an integer too', 'Search', agreeing.Search, null],
  ['a record sent where the back end takes JSON text', 'IntegrationsSet', { args: ['string'], optional: 0, result: 'string' },
    /IntegrationsSet: argument 1 is object in the UI, string in the back end[\s\S]*IntegrationsSet: the result is object in the UI, string in the back end/],
  ['one argument more than the back end takes', 'ReadFile', { args: [], optional: 0, result: 'string' }, /ReadFile: the UI passes up to 1 arguments, the back end takes at most 0/],
  ['one argument fewer than the back end needs', 'ReadFile', { args: ['string', 'string'], optional: 0, result: 'string' }, /ReadFile: the UI may pass 1 arguments, the back end needs at least 2/],
  ['an argument the UI may leave out that the back end needs', 'Export', { args: ['string', 'string'], optional: 0, result: 'null|string' }, /Export: the UI may pass 1 arguments/],
  ['trailing arguments the back end may miss, left out by the UI', 'Export', { args: ['string', 'string', 'boolean'], optional: 2, result: 'null|string' }, null],
  ['a result that may be null where the UI expects none', 'Flag', { args: ['boolean'], optional: 0, result: 'boolean|null' }, /Flag: the result is boolean in the UI, boolean\|null in the back end/],
  ['a null the UI allows that the back end never answers', 'Search', { args: ['string', 'integer'], optional: 0, result: 'array' }, /Search: the result is array\|null in the UI, array in the back end/],
  ['a number where the back end takes a boolean', 'Flag', { args: ['number'], optional: 0, result: 'boolean' }, /Flag: argument 1 is boolean in the UI, number in the back end/],
  ['raw JSON in the back end matches any declaration', 'Track', { args: ['any', 'any'], optional: 0, result: 'any' }, null],
  ['an unknown in the UI matches any published kind', 'Raw', agreeing.Raw, null],
  ['an operation without published types', 'Track', undefined, /Track: the back end publishes no types for it/],
]

for (const [name, op, published, problem] of cases) {
  test(name, () => {
    const app = { ...agreeing }
    if (published === undefined) delete app[op]
    else app[op] = published
    const found = compareOperations(declared, { App: app, GoogleAPI: googleAgreeing })
    if (problem) assert.match(found.join('\n'), problem)
    else assert.deepEqual(found, [])
    assert.ok(found.every((p) => p.startsWith(`App.${op}:`)), `only ${op} disagrees: ${found}`)
  })
}

test('every operation of both objects is compared', () => {
  assert.deepEqual(compareOperations(declared, { App: agreeing, GoogleAPI: googleAgreeing }), [])
  assert.deepEqual(compareOperations(declared, { App: agreeing, GoogleAPI: { GoogleAuthStatus: { args: [], optional: 0, result: 'string' } } }), [
    'GoogleAPI.GoogleAuthStatus: the result is boolean in the UI, string in the back end',
  ])
})

test('declarations that do not compile are refused rather than read as any', (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zz-ops-fixture-'))
  t.after(() => rmSync(dir, { recursive: true, force: true }))
  const op = path.join(path.dirname(fixture), '..', '..', 'src', 'api', 'op')
  const broken = path.join(dir, 'operations.ts')
  writeFileSync(broken, `import { op } from '${op}'\nexport const appOperations = { ReadFile: op<[path: Missing], string>() }\nexport const googleOperations = {}\n`)
  assert.throws(() => declaredOperations(broken), /do not compile[\s\S]*Cannot find name 'Missing'/)
})
