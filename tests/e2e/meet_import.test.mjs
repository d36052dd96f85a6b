// The Meet transcript import through the test host against the fake Google
// server: with the account connected and the Meet integration on, a meeting
// link comes back as the latest transcript, speaker by speaker; a meeting
// Meet has no generated transcript for gets the import's own wording.
// Run under with-keyring (the sign-in keeps its token).
//   with-keyring node meet_import.test.mjs <zedizedu-testhost>
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { closeAll } from './processes.mjs'
import { playGoogleConsent, startFakeGoogle, startTestHost } from './testhost.mjs'

const bin = process.argv[2]
const bearer = 'meet-test-token'

const record = (id, code, transcripts, participants = []) => ({
  name: `conferenceRecords/${id}`, meetingCode: code, startTime: '2026-12-20T10:00:00Z', transcripts, participants,
})

test('a Meet link imports the meeting transcript once the account is connected', async () => {
  const google = await startFakeGoogle({
    seed: {
      user: { id: '7', email: 'ada@example.com', name: 'Ada' },
      accessTokens: [bearer],
      conferenceRecords: [
        record('r1', 'abc-defg-hij', [{
          name: 'conferenceRecords/r1/transcripts/t1', state: 'FILE_GENERATED', endTime: '2026-12-20T11:00:00Z',
          entries: [
            { participant: 'conferenceRecords/r1/participants/ann', text: 'Let us launch in May.', startTime: '2026-12-20T10:01:00Z' },
            { participant: 'conferenceRecords/r1/participants/bob', text: 'I will send the plan.', startTime: '2026-12-20T10:02:00Z' },
          ],
        }], [
          { name: 'conferenceRecords/r1/participants/ann', signedinUser: { displayName: 'Ann' } },
          { name: 'conferenceRecords/r1/participants/bob', signedinUser: { displayName: 'Bob' } },
        ]),
        record('r2', 'xyz-wxyz-xyz', []),
      ],
    },
  })
  const host = await startTestHost({ bin, google, keyring: 'shared', vault: { 'a.md': 'note\n' } })
  const call = async (m, ...a) => {
    const env = await host.envelope('App', m, a)
    return env.ok ? { r: env.r } : { e: env.e }
  }
  try {
    const integrations = (await call('IntegrationsGet')).r
    await call('IntegrationsSet', JSON.stringify({ ...JSON.parse(integrations), googleMeet: { enabled: true } }))
    const connecting = host.call('GoogleAPI', 'GoogleConnect')
    await playGoogleConsent(host)
    await connecting

    const got = await call('AIImportMeetTranscript', 'https://meet.google.com/abc-defg-hij')
    assert.equal(got.e, undefined, got.e)
    assert.match(got.r, /Ann: Let us launch in May\.[\s\S]*Bob: I will send the plan\./)

    const none = await call('AIImportMeetTranscript', 'https://meet.google.com/xyz-wxyz-xyz')
    assert.equal(none.e,
      'no Meet transcript is available for this meeting yet -- make sure transcription was turned on and the meeting has ended')
  } finally {
    await closeAll({ host, google })
  }
})
