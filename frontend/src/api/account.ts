// The maker account and the profile.
import { op } from './op'

export interface AccountStatus {
  provider: string
  authenticated: boolean
  email: string
  fullName: string
  emailVerified: boolean
  newsletterSubscribed: boolean
  pendingVerificationEmail: string
}

export const accountOperations = {
  ZarivaAuthStatus: op<[], AccountStatus>(),
  ZarivaAuthLogout: op<[], null>(),
  ProfileLoad: op<[], string>(),
  ProfileSave: op<[profile: string], null>(),
}
