// The maker's account as the back end and its gateway answer it: e-mail
// accounts confirmed with the code `accountCode`, sign-in, reset, log-out,
// the newsletter choice, hosted AI provisioned after an e-mail proof (it
// points the AI settings at `gatewayUrl`), and the profile.
import type { AccountStatus } from '../../api/account'
import type { FakeBackend } from '../fakeBackend'
import { json, type Answers } from './support'

const signedOut: AccountStatus = {
  provider: '', authenticated: false, email: '', fullName: '', emailVerified: false, newsletterSubscribed: false, pendingVerificationEmail: '',
}

export interface FakeAccount {
  password: string
  fullName: string
  verified: boolean
}

export class AccountFake {
  account: AccountStatus = { ...signedOut }
  /** The code every e-mail of the gateway carries. */
  accountCode = '123456'
  accounts: Record<string, FakeAccount> = {}
  /** An e-mail proof is held for the signed-in address. */
  emailProof = false
  gatewayUrl = 'https://gateway.example.com'
  profile = { fullName: '', email: '', jobTitle: '', company: '', avatar: '' }
}

function email(raw: string): string {
  const e = raw.trim().toLowerCase()
  if (!e) throw new Error('email is required')
  if (!/^[^@\s<>()"]+@[^@\s<>()"]+\.[^@\s<>()"]+$/.test(e)) throw new Error('please enter a valid email address')
  return e
}

function password(p: string): void {
  if (new TextEncoder().encode(p).length < 8) throw new Error('password must be at least 8 characters')
}

function code(b: FakeBackend, c: string): void {
  if (c.trim().length !== 6) throw new Error('verification code must be 6 digits')
  if (c.trim() !== b.accountCode) throw new Error('that code is not right')
}

function signedIn(b: FakeBackend, e: string): AccountStatus {
  const a = b.accounts[e]!
  b.account = { ...signedOut, provider: 'email', authenticated: true, email: e, fullName: a.fullName, emailVerified: true }
  if (!b.profile.email) b.profile = { ...b.profile, email: e, fullName: b.profile.fullName || a.fullName }
  return b.account
}

export function accountAnswers(b: FakeBackend): Answers {
  return {
    App: {
      ZarivaAuthStatus: () => b.account,
      ZarivaAuthRegisterEmail: (raw: string, p: string, fullName: string) => {
        const e = email(raw)
        password(p)
        if (b.accounts[e]?.verified) throw new Error('an account with this email already exists; please sign in instead')
        b.accounts[e] = { password: p, fullName: fullName.trim(), verified: false }
        b.account = { ...b.account, pendingVerificationEmail: e }
        return null
      },
      ZarivaAuthResendVerification: (raw: string) => {
        const e = email(raw)
        b.accounts[e] ??= { password: '', fullName: '', verified: false }
        b.account = { ...b.account, pendingVerificationEmail: e }
        return null
      },
      ZarivaAuthVerifyEmail: (raw: string, c: string) => {
        const e = email(raw)
        code(b, c)
        if (!b.accounts[e]) throw new Error('no account found for this email')
        b.accounts[e].verified = true
        b.emailProof = true
        return signedIn(b, e)
      },
      ZarivaAuthLoginEmail: (raw: string, p: string) => {
        const e = email(raw)
        if (!p) throw new Error('password is required')
        const a = b.accounts[e]
        if (!a || a.password !== p) throw new Error('invalid email or password')
        if (!a.verified) return (b.account = { ...signedOut, email: e, pendingVerificationEmail: e })
        return signedIn(b, e)
      },
      ZarivaAuthResetPassword: (raw: string, c: string, p: string) => {
        const e = email(raw)
        password(p)
        code(b, c)
        if (!b.accounts[e]) throw new Error('no account found for this email')
        b.accounts[e] = { ...b.accounts[e], password: p, verified: true }
        return signedIn(b, e)
      },
      ZarivaAuthLogout: () => ((b.account = { ...signedOut }), (b.emailProof = false), null),
      ZarivaNewsletterSubscribe: () => null,
      ZarivaNewsletterSetSubscribed: (on: boolean) => ((b.account = { ...b.account, newsletterSubscribed: on }), null),
      ZarivaAIProvision: () => {
        if (!b.account.authenticated) throw new Error('connect your Google, Apple iCloud, or verified Email account first')
        if (b.account.provider === 'email' && !b.emailProof) throw new Error("email verification required: we'll email you a code to confirm this address")
        b.aiConfig = { ...b.aiConfig, baseUrl: b.gatewayUrl, provider: '', authMethod: '', model: b.aiConfig.model || 'llama3', apiKey: 'zrv_fake', whisperApiKey: 'zrv_fake' }
        return null
      },
      ZarivaEmailProofStart: () => {
        if (b.account.provider !== 'email') throw new Error('sign in with your Zedizedu email account first')
        return null
      },
      ZarivaEmailProofVerify: (c: string) => {
        if (b.account.provider !== 'email') throw new Error('sign in with your Zedizedu email account first')
        code(b, c)
        b.emailProof = true
        return null
      },
      ProfileLoad: () => JSON.stringify(b.profile),
      ProfileSave: (text: string) => {
        const p = JSON.parse(text) as Partial<AccountFake['profile']>
        if ((p.avatar ?? '').length > 1048576) throw new Error('avatar exceeds 1048576 bytes')
        b.profile = json({ fullName: p.fullName ?? '', email: p.email ?? '', jobTitle: p.jobTitle ?? '', company: p.company ?? '', avatar: p.avatar ?? '' })
        return null
      },
    },
  }
}
