// The Account view and Settings → AI's hosted AI against the real back end
// under a private OS credential store, with the fake model server playing
// the maker's gateway: create an account, enter the code, log out and sign
// in again, save the profile, then connect Zedizedu AI with a fresh proof
// code when the gateway asks for one. CTest runs this file
// (tests/e2e/CMakeLists.txt).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { settledValue, useTestHosts, violations } from './harness.mjs'
import { useFakeModel } from '../../tests/e2e/fakemodel.mjs'

const gateway = useFakeModel(process.env.ZEDIZEDU_FAKE_MODEL, { host: '127.0.0.2', gateway: true })
const hosts = useTestHosts({
  keyring: true,
  // Read when a host starts, once the gateway serves.
  get env() {
    return { ZARIVA_GATEWAY_URL: gateway.base }
  },
})
const tourDone = { 'zariva-welcome-tour-completed': '2' }
const toast = (page, text) => page.getByTestId('toast').filter({ hasText: text }).first().waitFor()

test('an account from the Account view, its profile, and Zedizedu AI connected after a proof code', async () => {
  const h = await hosts.host({})
  const { page, problems, context } = await h.open(hosts.browser, { storage: tourDone })
  await page.locator('[data-tour="account-settings"]').click()
  const card = page.getByRole('region', { name: 'Zedizedu account' })

  await card.getByRole('button', { name: 'Create an account' }).click()
  const register = card.getByRole('form', { name: 'Create an account' })
  await register.getByLabel('Name').fill('Ada Lovelace')
  await register.getByLabel('E-mail').fill(' Ada@Example.org ')
  await register.getByLabel('Password (at least 8 characters)').fill('short')
  await register.getByRole('button', { name: 'Create account' }).click()
  await register.getByRole('alert').getByText('password must be at least 8 characters').waitFor()
  await register.getByLabel('Password (at least 8 characters)').fill('correct horse')
  await register.getByRole('button', { name: 'Create account' }).click()

  const confirm = card.getByRole('form', { name: 'Confirm your e-mail' })
  await confirm.getByText('Enter the 6-digit code we sent to ada@example.org.').waitFor()
  await confirm.getByLabel('Code').fill('654321')
  await confirm.getByRole('button', { name: 'Confirm' }).click()
  await confirm.getByRole('alert').getByText('that code is not right').waitFor()
  await confirm.getByLabel('Code').fill('123456')
  await confirm.getByRole('button', { name: 'Confirm' }).click()
  await card.getByText('Signed in as ada@example.org', { exact: true }).waitFor()

  await card.getByRole('button', { name: 'Log Out' }).click()
  const signIn = card.getByRole('form', { name: 'Sign in' })
  await signIn.getByLabel('E-mail').fill('ada@example.org')
  await signIn.getByLabel('Password').fill('wrong horse')
  await signIn.getByRole('button', { name: 'Sign in' }).click()
  await signIn.getByRole('alert').getByText('invalid email or password').waitFor()
  await signIn.getByLabel('Password').fill('correct horse')
  await signIn.getByRole('button', { name: 'Sign in' }).click()
  await card.getByText('Signed in as ada@example.org', { exact: true }).waitFor()

  // The sign-in filled in the profile; the rest is the user's.
  const profile = page.getByRole('form', { name: 'Profile' })
  await profile.getByText('ada@example.org', { exact: true }).waitFor()
  assert.equal(await settledValue(profile.getByLabel('Name'), 'Ada Lovelace'), 'Ada Lovelace')
  await profile.getByLabel('Job title').fill('Analyst')
  await profile.getByRole('button', { name: 'Save profile' }).click()
  await toast(page, 'Profile saved')
  const dir = path.join(h.home, '.config', 'zariva-zedizedu')
  const saved = JSON.parse(readFileSync(path.join(dir, 'profile.json'), 'utf8'))
  assert.equal(saved.email, 'ada@example.org')
  assert.equal(saved.jobTitle, 'Analyst')

  // The proof of the sign-up is still fresh, but the gateway wants a new one.
  await gateway.reset()
  await gateway.script({ '/v1/account/provision': [{ status: 401, body: { error: { code: 'email_not_verified', message: 'verify your email first' } } }] })
  await page.getByRole('button', { name: 'More actions' }).click()
  await page.getByRole('menuitem', { name: 'Settings' }).click()
  await page.locator('[data-section="ai"]').click()
  const hosted = page.locator('[data-section-body="ai"]').getByRole('region', { name: 'Zedizedu AI' })
  await hosted.getByText('Signed in as ada@example.org.').waitFor()
  await hosted.getByRole('button', { name: 'Connect Zedizedu AI' }).click()
  const proof = hosted.getByRole('form', { name: 'Confirm your address' })
  await proof.getByLabel('Code').fill('123456')
  await proof.getByRole('button', { name: 'Confirm and connect' }).click()
  await toast(page, 'Zedizedu AI connected')
  // The section reads the settings again after the toast; wait for the refill.
  const server = page.getByRole('form', { name: 'Your own server' })
  assert.equal(await settledValue(server.getByLabel('Server URL'), gateway.base), gateway.base)
  assert.equal(await settledValue(server.getByLabel('API key (leave empty for Ollama)'), '********'), '********')
  const settings = JSON.parse(readFileSync(path.join(dir, 'ai_config.json'), 'utf8'))
  assert.equal(settings.baseUrl, gateway.base)
  assert.equal(settings.apiKey, '')
  const sent = (await gateway.requests()).map((r) => r.path)
  assert.deepEqual(sent, ['/v1/account/provision', '/v1/auth/email/start', '/v1/auth/email/verify', '/v1/account/provision'])

  assert.deepEqual(await violations(page), [])
  assert.deepEqual(problems, [])
  await context.close()
})
