// STAND-IN(account): nobody is signed in.
import { accountOperations } from '../../api/account'
import { unavailable, type Answers } from './support'

export function accountAnswers(): Answers {
  return {
    App: {
      ...unavailable(Object.keys(accountOperations)),
      ZarivaAuthStatus: () => ({
        provider: '',
        authenticated: false,
        email: '',
        fullName: '',
        emailVerified: false,
        newsletterSubscribed: false,
        pendingVerificationEmail: '',
      }),
    },
  }
}
