// Transcription, meeting recordings and the managed local server through
// the test host: a recording made with ffmpeg and placed in the recordings
// folder is transcribed against the fake model server on 127.0.0.1, which
// receives a 16 kHz WAV; audio the UI holds goes the same way; paths outside
// the folder are refused before anything is sent; start-up prunes old
// recordings and migrates a saved address of the managed server; capture and
// the managed server give this platform's answers.
//   node transcription.test.mjs <zedizedu-testhost> <zedizedu-fake-model>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startTestHost } from './testhost.mjs'
import { useFakeModel } from './fakemodel.mjs'

const model = useFakeModel(process.argv[3], { host: '127.0.0.1' })

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', ...args])
const heard = (file, prompt = 'none') => `model=whisper-1 file=${file} type=audio/wav auth=none wav=yes prompt=${prompt}`

test('recordings and held audio reach a speech server on this computer as 16 kHz WAV', async () => {
  const home = mkdtempSync(join(tmpdir(), 'zz-transcription-'))
  const recordings = join(home, '.config', 'zariva-zedizedu', 'recordings')
  mkdirSync(recordings, { recursive: true })
  // Start-up prunes what is older than 30 days, whatever its name.
  const old = join(recordings, 'last-quarter.m4a')
  writeFileSync(old, 'old')
  const monthAgo = new Date(Date.now() - 31 * 24 * 3600 * 1000)
  utimesSync(old, monthAgo, monthAgo)
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=2', '-c:a', 'aac', join(recordings, '20250102-090000-meeting.m4a'))
  // An address an older build saved for the managed server becomes the marker at load.
  writeFileSync(join(home, '.config', 'zariva-zedizedu', 'ai_config.json'), JSON.stringify({ transcriptionBaseUrl: 'http://127.0.0.1:50000/v1' }))
  const host = await startTestHost({ bin: process.argv[2], home, enforce: false, echoLog: true })
  try {
    const call = (m, ...a) => host.envelope('App', m, a)
    const ok = async (m, ...a) => {
      const env = await call(m, ...a)
      assert.equal(env.ok, true, `${m}: ${env.e}`)
      return env.r
    }
    for (let i = 0; i < 100 && existsSync(old); i++) await new Promise((r) => setTimeout(r, 50))
    assert.equal(existsSync(old), false, 'the old recording is pruned at start-up')

    const defaults = JSON.parse(await ok('AIGetConfig'))
    assert.equal(defaults.transcriptionBaseUrl, 'local://on-device')
    const file = JSON.parse(readFileSync(join(home, '.config', 'zariva-zedizedu', 'ai_config.json'), 'utf8'))
    assert.equal(file.transcriptionBaseUrl, 'local://on-device')
    const refused = await call('AISetConfig', JSON.stringify({ ...defaults, transcriptionBaseUrl: 'http://speech.example.com/v1' }))
    assert.equal(refused.ok, false)
    assert.match(refused.e, /^transcription URL "http:\/\/speech\.example\.com\/v1" uses plain http to a remote host/)
    assert.equal(await ok('AISetConfig', JSON.stringify({ ...defaults, transcriptionBaseUrl: `${model.base}/v1` })), null)

    assert.equal(await ok('TranscribeAudioFile', '20250102-090000-meeting.m4a', 'Weekly sync'), heard('20250102-090000-meeting.wav', 'Weekly sync'))
    const wav = join(home, 'clip.wav')
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=300:sample_rate=8000:duration=1', wav)
    assert.equal(await ok('TranscribeAudio', readFileSync(wav).toString('base64'), 'clip.webm', 'audio/webm', ''), heard('clip.wav'))

    const outside = { ok: false, e: 'refusing to read a file outside the recordings directory' }
    for (const path of ['../ai_config.json', wav, 'missing.m4a']) assert.deepEqual(await call('TranscribeAudioFile', path, ''), outside, path)
    const bad = await call('TranscribeAudio', 'abc*defg', 'clip.webm', 'audio/webm', '')
    assert.deepEqual(bad, { ok: false, e: 'invalid audio data: illegal base64 data at input byte 3' })
    const sent = (await model.requests()).filter((r) => r.path === '/v1/audio/transcriptions')
    assert.equal(sent.length, 2)

    // The managed server is selected, but none is installed here.
    assert.equal(await ok('AISetConfig', JSON.stringify({ ...defaults, transcriptionBaseUrl: ' local://on-device ' })), null)
    assert.deepEqual(await call('TranscribeAudioFile', '20250102-090000-meeting.m4a', ''), {
      ok: false,
      e: "transcription: local transcription isn't set up -- open AI Settings to download the local transcription server",
    })
  } finally {
    assert.equal(await host.close(), 0)
    rmSync(home, { recursive: true, force: true })
  }
})

test('capture and the managed server give this platform\'s answers', async () => {
  const host = await startTestHost({ bin: process.argv[2], prefix: 'zz-capture-', enforce: false, echoLog: true })
  try {
    const call = (m, ...a) => host.envelope('App', m, a)
    const events = await host.listen()
    assert.deepEqual(await call('MeetingCapturePermissions'), { ok: true, r: { supported: false, mic: 'undetermined', screen: 'undetermined' } })
    assert.deepEqual(await call('MeetingCaptureStart'), { ok: false, e: 'native meeting capture is not supported on this platform' })
    assert.deepEqual(await call('MeetingCaptureStop'), { ok: false, e: 'no capture is running' })
    assert.deepEqual(await call('MeetingCaptureDeleteRecording', '/etc/hostname'), { ok: false, e: 'refusing to delete a file outside the recordings directory' })

    const status = await call('LocalTranscriptionStatus')
    assert.equal(status.ok, true, status.e)
    const platform = status.r.platform
    assert.match(platform, /^linux\//)
    assert.deepEqual(status.r, { platformSupported: false, platform, binaryInstalled: false, model: 'base', modelInstalled: false, running: false, baseUrl: '' })
    assert.deepEqual(await call('LocalTranscriptionModels'), { ok: true, r: [] })
    assert.deepEqual(await call('LocalTranscriptionInstallBinary'), {
      ok: false,
      e: `local transcription isn't available on ${platform} yet -- the managed whisper-server build hasn't been published for this platform`,
    })
    assert.deepEqual(await call('LocalTranscriptionSetModel', 'medium'), { ok: false, e: 'unknown transcription model "medium"' })
    assert.deepEqual(await call('LocalTranscriptionStart'), { ok: false, e: "the local transcription server isn't installed yet" })
    assert.deepEqual(await call('LocalTranscriptionStop'), { ok: true, r: null })
    assert.deepEqual(events.names().filter((n) => n.startsWith('localtranscription:')), [])
    events.close()
  } finally {
    assert.equal(await host.close(), 0)
  }
})
