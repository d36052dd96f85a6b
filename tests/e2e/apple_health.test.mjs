// The Apple Health archive import through the test host, as the sync hub's
// health panel calls it: the picked export's days become day notes under
// Health/Sources, a second import rewrites them, and a cancel, a missing
// vault, a hostile archive and a Health folder leading out of the vault
// write nothing.
//   node apple_health.test.mjs <zedizedu-testhost>
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { useTestHost } from './testhost.mjs'

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
const host = useTestHost({ bin: process.argv[2], prefix: 'zz-applehealth-e2e-', vault: { 'Notes/a.md': 'hello\n' } })

let fixtures = ''
before(() => {
  fixtures = mkdtempSync(path.join(tmpdir(), 'zz-applehealth-fixtures-'))
  const script = path.join(root, 'internal', 'synchub', 'applehealth', 'testdata', 'make_fixtures.py')
  const made = spawnSync('/usr/bin/python3', [script, fixtures], { encoding: 'utf8' })
  assert.equal(made.status, 0, made.stderr)
})
after(() => rmSync(fixtures, { recursive: true, force: true }))

const importArchive = (dest = '') => host.envelope('App', 'SyncHubImportAppleHealthArchive', [{ destZedizedu: dest }])
const dates = ['2024-03-05', '2024-03-06', '2024-03-07']
const notePath = (date) => path.join(host.vaultDir, 'Health', 'Sources', 'apple_health_export', '2024', `${date}.md`)
const frontMatter = (text) => {
  const m = /^---\n([\s\S]*?)\n---\n/.exec(text)
  assert.ok(m, `a front matter in:\n${text}`)
  return Object.fromEntries(m[1].split('\n').filter((l) => /^\w+:/.test(l)).map((l) => [l.slice(0, l.indexOf(':')), l.slice(l.indexOf(':') + 1).trim()]))
}

test('an Apple Health export becomes day notes, and again on a second import', async () => {
  // Before a vault is open nothing is asked.
  assert.deepEqual(await importArchive(), { ok: false, e: 'no vault is open' })
  assert.deepEqual(await host.shownDialogs(), [])

  assert.deepEqual(await host.envelope('App', 'SetVaultPath', [host.vaultDir]), { ok: true, r: null })
  await host.queueDialogs([''])
  assert.deepEqual(await importArchive(), { ok: true, r: 0 }, 'a cancelled dialog')
  assert.equal(existsSync(path.join(host.vaultDir, 'Health')), false)

  const other = path.join(host.vaultDir, 'Health', 'Sources', 'google_health', '2024', '2024-03-05.md')
  mkdirSync(path.dirname(other), { recursive: true })
  writeFileSync(other, 'another source\n')

  await host.queueDialogs([path.join(fixtures, 'export.zip')])
  assert.deepEqual(await importArchive('Elsewhere'), { ok: true, r: 3 })
  const shown = await host.shownDialogs()
  assert.equal(shown.length, 2)
  assert.equal(shown[1].kind, 'open')
  assert.equal(shown[1].title, 'Choose Apple Health export.zip or export.xml')
  assert.deepEqual(shown[1].filters.map((f) => [f.displayName, f.pattern.split(';')]), [['Archives', ['*.zip', '*.xml']]])

  const first = {}
  for (const date of dates) {
    const text = readFileSync(notePath(date), 'utf8')
    const fm = frontMatter(text)
    assert.equal(fm.sensitivity, 'health', date)
    assert.match(text.slice(0, text.indexOf('\n---\n', 4)), /^sources:\s*(\[|\n\s*-)\s*"?apple_health_export"?/m, date)
    assert.match(fm.date, new RegExp(date), date)
    // The UI reads the note back as any other.
    assert.deepEqual(await host.envelope('App', 'ReadFile', [notePath(date)]), { ok: true, r: text })
    first[date] = text
  }
  assert.equal(existsSync(path.join(host.vaultDir, 'Elsewhere')), false, 'the destination field is ignored')

  // A second import (the bare export.xml this time) rewrites every note,
  // also one changed meanwhile; other sources' notes stay.
  writeFileSync(notePath(dates[0]), 'edited by hand\n')
  await host.queueDialogs([path.join(fixtures, 'export.xml')])
  assert.deepEqual(await importArchive(), { ok: true, r: 3 })
  for (const date of dates) {
    const text = readFileSync(notePath(date), 'utf8')
    const strip = (t) => t.replace(/^updated_at:.*$/m, '')
    assert.equal(strip(text), strip(first[date]), date)
  }
  assert.equal(readFileSync(other, 'utf8'), 'another source\n')
})

test('refusals write nothing and reach the UI with their message', async () => {
  const health = path.join(host.vaultDir, 'Health')
  rmSync(health, { recursive: true, force: true })

  await host.queueDialogs([path.join(fixtures, 'laughs.xml')])
  const laughs = await importArchive()
  assert.equal(laughs.ok, false)
  assert.match(laughs.e, /^custom XML entities and DTD entity declarations are forbidden/)
  assert.equal(existsSync(health), false)

  // A Health folder that leads out of the vault: the guard refuses the
  // first note and nothing lands outside.
  const outside = mkdtempSync(path.join(host.home, 'outside-'))
  symlinkSync(outside, health)
  await host.queueDialogs([path.join(fixtures, 'export.zip')])
  assert.deepEqual(await importArchive(), { ok: false, e: 'path is outside the vault' })
  assert.deepEqual(readdirSync(outside), [])
})
