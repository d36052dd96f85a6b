// STAND-IN(meeting): no meeting capture in this session.
import { meetingOperations } from '../../api/meeting'
import { unavailable, type Answers } from './support'

export function meetingAnswers(): Answers {
  return {
    App: {
      ...unavailable(Object.keys(meetingOperations)),
      MeetingCaptureStop: () => {
        throw new Error('meeting capture is unavailable in this session')
      },
    },
  }
}
