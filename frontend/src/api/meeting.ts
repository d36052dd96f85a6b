// Meeting capture and meeting transcripts.
import { op } from './op'

export const meetingOperations = {
  MeetingCapturePermissions: op<[], { supported: boolean; mic: string; screen: string }>(),
  MeetingCaptureStart: op<[], string>(),
  MeetingCaptureStop: op<[], string>(),
  AIImportMeetTranscript: op<[meetingLink: string], string>(),
}
