// Meeting capture as this platform answers by default: unsupported. With
// `captureSupported` a capture starts and stops, leaving a recording that
// the transcription fake hears as `transcript`. There is no Meet client, so
// the Meet import is unavailable, as in a session without Google's modules.
import { meetingOperations } from '../../api/meeting'
import type { FakeBackend } from '../fakeBackend'
import { unavailable, type Answers } from './support'

export class MeetingFake {
  captureSupported = false
  /** The running capture's file, or "". */
  capturing = ''
}

export function meetingAnswers(b: FakeBackend): Answers {
  return {
    App: {
      ...unavailable(Object.keys(meetingOperations)),
      MeetingCapturePermissions: () =>
        b.captureSupported ? { supported: true, mic: 'granted', screen: 'granted' } : { supported: false, mic: 'undetermined', screen: 'undetermined' },
      MeetingCaptureStart: () => {
        if (!b.captureSupported) throw new Error('native meeting capture is not supported on this platform')
        if (b.capturing) throw new Error('a capture is already running')
        b.capturing = '/config/zariva-zedizedu/recordings/20250102-090000-meeting.m4a'
        return b.capturing
      },
      AIImportMeetTranscript: () => {
        throw new Error('transcript import (Google Meet) is unavailable in this session')
      },
      MeetingCaptureStop: () => {
        if (!b.capturing) throw new Error('no capture is running')
        const file = b.capturing
        b.capturing = ''
        return file
      },
    },
  }
}
