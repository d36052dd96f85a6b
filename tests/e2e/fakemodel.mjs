// The fake model server (zedizedu-fake-model) for one node:test file:
// useFakeModel registers hooks that start it before the file's tests and
// stop it with SIGTERM after them (it must exit 0).
//   const model = useFakeModel(bin, { host: '127.0.0.2', script: {...} })
//   (with gateway: true it also plays the maker's gateway, fake_gateway.h)
//   … model.base once it serves ("http://127.0.0.2:PORT");
//   await model.script({ '/v1/chat/completions': [{ content: 'hi' }] })
//   await model.requests() → [{ method, path, headers, body, atMs }]
//   await model.reset()
import { before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { spawnOwned } from './processes.mjs'

export function useFakeModel(bin, { host = '127.0.0.1', script, gateway = false } = {}) {
  const model = {
    base: '',
    async script(s) {
      const r = await fetch(`${model.base}/__fake/script`, { method: 'POST', body: JSON.stringify(s) })
      assert.equal(r.status, 200, await r.text())
    },
    async requests() {
      const r = await fetch(`${model.base}/__fake/requests`)
      assert.equal(r.status, 200)
      return r.json()
    },
    async reset() {
      const r = await fetch(`${model.base}/__fake/reset`, { method: 'POST' })
      assert.equal(r.status, 200)
    },
  }
  let child, exitCode, dir
  before(async () => {
    const args = ['--host', host]
    if (gateway) args.push('--gateway')
    if (script) {
      dir = mkdtempSync(join(tmpdir(), 'zz-fake-model-'))
      writeFileSync(join(dir, 'script.json'), JSON.stringify(script))
      args.push('--script', join(dir, 'script.json'))
    }
    const env = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }
    ;({ child, exited: exitCode } = spawnOwned(bin, args, { env, stdio: ['ignore', 'pipe', 'inherit'] }))
    const line = await new Promise((resolve, reject) => {
      createInterface({ input: child.stdout }).once('line', resolve)
      child.once('exit', () => reject(new Error('the fake model server exited before serving')))
    })
    const { port } = JSON.parse(line)
    model.base = `http://${host.includes(':') ? `[${host}]` : host}:${port}`
  })
  after(async () => {
    if (dir) rmSync(dir, { recursive: true, force: true })
    if (!child) return
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
    assert.equal(await exitCode, 0, 'the fake model server exits 0 on SIGTERM')
  })
  return model
}
