// The maker's account, hosted AI and the profile.
import { op } from './op'

/** The account state: signed in by e-mail, or through Google or iCloud. */
export interface AccountStatus {
  /** "google", "apple" or "email" when signed in; empty otherwise. */
  provider: string
  authenticated: boolean
  email: string
  fullName: string
  emailVerified: boolean
  newsletterSubscribed: boolean
  /** The address waiting for its six-digit code, if any. */
  pendingVerificationEmail: string
}

export const accountOperations = {
  ZarivaAuthStatus: op<[], AccountStatus>(),
  ZarivaAuthRegisterEmail: op<[email: string, password: string, fullName: string, newsletter: boolean], null>(),
  ZarivaAuthResendVerification: op<[email: string], null>(),
  ZarivaAuthVerifyEmail: op<[email: string, code: string], AccountStatus>(),
  ZarivaAuthLoginEmail: op<[email: string, password: string], AccountStatus>(),
  ZarivaAuthResetPassword: op<[email: string, code: string, newPassword: string], AccountStatus>(),
  ZarivaAuthLogout: op<[], null>(),
  ZarivaNewsletterSubscribe: op<[email: string, source: string], null>(),
  ZarivaNewsletterSetSubscribed: op<[subscribed: boolean], null>(),
  ZarivaAIProvision: op<[], null>(),
  ZarivaEmailProofStart: op<[], null>(),
  ZarivaEmailProofVerify: op<[code: string], null>(),
  /** The profile as JSON text: fullName, email, jobTitle, company, avatar. */
  ProfileLoad: op<[], string>(),
  ProfileSave: op<[profile: string], null>(),
}
