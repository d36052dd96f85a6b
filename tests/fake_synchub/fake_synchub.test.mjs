// The sync hub fake as node tests use it: seeded, scripted, its log read
// and emptied, and its TLS listener routing by host name under its own CA.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import https from 'node:https'
import { test } from 'node:test'
import { once } from '../e2e/processes.mjs'
import { startFakeSyncHub } from './fake_synchub.mjs'

// A request to the HTTPS listener as a connector host would make it.
function request(fake, host, method, path, body) {
  return new Promise((resolve, reject) => {
    const req = https.request(
      { host: '127.0.0.1', port: fake.port, method, path, servername: host, headers: { host, connection: 'close', 'content-type': 'application/json' }, ca: readFileSync(fake.caFile), agent: false },
      (res) => {
        let text = ''
        res.on('data', (d) => (text += d))
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }))
      },
    )
    req.on('error', reject)
    req.end(body)
  })
}

test('the fake answers as scripted, logs what it got and forgets it on reset', async () => {
  const fake = await startFakeSyncHub({ bin: process.argv[2], seed: { monday: { boards: [{ id: '1' }] } } })
  try {
    assert.deepEqual(await fake.state(), { monday: { boards: [{ id: '1' }] } })
    await fake.script({ host: 'api.monday.com', method: 'POST', path: '/v2', status: 429, headers: { 'Retry-After': '30' }, body: { errors: [{ message: 'rate limited' }] } })
    const limited = await request(fake, 'api.monday.com', 'POST', '/v2', '{"query":"{ boards { id } }"}')
    assert.equal(limited.status, 429)
    assert.equal(limited.headers['retry-after'], '30')
    assert.deepEqual(JSON.parse(limited.text), { errors: [{ message: 'rate limited' }] })
    // The script was used up: the route answers, and refuses a caller
    // without the seeded token; a host with no route is a 404.
    assert.equal((await request(fake, 'api.monday.com', 'POST', '/v2', '{}')).status, 401)
    assert.equal((await request(fake, 'api.linear.app', 'POST', '/v2', '{}')).status, 404)
    const log = await fake.requests()
    assert.equal(log.length, 3)
    assert.equal(log[0].method, 'POST')
    assert.equal(log[0].host, 'api.monday.com')
    assert.equal(log[0].path, '/v2')
    assert.deepEqual(log[0].body, { query: '{ boards { id } }' })
    await fake.reset()
    assert.deepEqual(await fake.requests(), [])
    assert.deepEqual(await fake.state(), {})
    const refused = await once(`http://127.0.0.1:${fake.httpPort}/__fake/requests`)
    assert.equal(refused.status, 403)
  } finally {
    assert.equal(await fake.close(), 0)
  }
})
