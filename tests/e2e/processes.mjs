// The processes and requests of the node tests: children that die with the
// test, and single requests on connections of their own.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import http from 'node:http'

/**
 * Spawns a child that dies with this process; `exited` resolves to its exit
 * code or signal. `group`: the child leads a process group of its own, and
 * `orphan` kills the whole group.
 */
export function spawnOwned(exe, args, options, group = false) {
  const child = spawn(exe, args, { ...options, detached: group })
  const orphan = () => {
    try {
      if (group) process.kill(-child.pid, 'SIGKILL')
      else child.kill('SIGKILL')
    } catch {
      // the group is gone already
    }
  }
  process.once('exit', orphan)
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      process.off('exit', orphan)
      resolve(code ?? signal)
    }),
  )
  return { child, exited, orphan }
}

/**
 * Runs a program to its end in a process group of its own and resolves
 * once it exited 0 (rejecting otherwise, and after `timeout` ms when given).
 * The whole group is killed on a time-out and when this process ends,
 * however it ends: LibreOffice's launcher leaves its worker running when
 * only the launcher is killed. The group's leader is a shell that gets
 * SIGTERM when this process goes and then kills its group.
 */
export async function runGroup(exe, args, { timeout, ...options } = {}) {
  const leader = ['--pdeathsig', 'TERM', '--', 'bash', '-c', 'trap "kill -KILL 0" TERM; "$@" & wait $!', 'bash', exe, ...args]
  const { exited, orphan } = spawnOwned('setpriv', leader, options, true)
  let timedOut = false
  const timer = timeout && setTimeout(() => {
    timedOut = true
    orphan()
  }, timeout)
  const code = await exited
  clearTimeout(timer)
  if (timedOut) throw new Error(`${exe} did not end within ${timeout} ms`)
  if (code !== 0) throw new Error(`${exe} ended with ${code}`)
}

/**
 * Stops every peer given by name ({ host, google }: anything with a
 * `close()` that resolves to an exit code; a missing one is skipped), each
 * even when an earlier one's stop failed, and then fails on the first that
 * threw or did not exit 0.
 */
export async function closeAll(peers) {
  const stopped = []
  for (const [name, peer] of Object.entries(peers)) {
    if (peer) stopped.push([name, await peer.close().then((code) => ({ code }), (error) => ({ error }))])
  }
  for (const [name, { code, error }] of stopped) {
    if (error) throw error
    assert.equal(code, 0, `${name} exits 0 when stopped`)
  }
}

/**
 * One request on a connection of its own that closes after the answer: the
 * fake Google server keeps idle connections for 30 s, and one a client kept
 * would hold up its stop by as much. The test host's calls go the same way:
 * the host closes a connection left idle for 5 s, and a kept one would
 * carry the next call after a test blocked this process that long (a
 * LibreOffice run through execFileSync) onto a closed socket, failing it
 * with "fetch failed".
 */
export function once(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers: { ...headers, Connection: 'close' }, agent: false }, (res) => {
      const chunks = []
      res.on('data', (d) => chunks.push(d))
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }))
      res.on('error', reject)
    })
    req.on('error', reject)
    req.end(body)
  })
}
