import { describe, expect, it } from 'vitest'
import type { AIProvider } from '../../../api/aisettings'
import { defaultConfig } from './config'
import { modelChoices, providerChange, providerForm } from './providers'

const row = (id: string, keyPlaceholder: string, available: boolean): AIProvider => ({
  id, label: id, defaultModel: `${id}-default`, keyHelpUrl: '', keyPlaceholder, keyNote: '',
  signIn: { kind: available ? 'google' : '', available, label: 'Sign in', note: '', needsProject: false, needsGateway: false },
  suggestedModels: [`${id}-a`, `${id}-b`],
})

describe('the provider form', () => {
  const gemini = row('gemini', 'AIza...', true)
  it.each([
    ['another provider in use: a key and the default model', { provider: 'kimi', authMethod: 'apiKey', apiKey: '********', model: 'k2' }, gemini,
      { method: 'apiKey', apiKey: '', model: 'gemini-default' }],
    ['this provider signed in', { provider: 'gemini', authMethod: 'signIn', apiKey: '', model: 'gemini-2.5-pro' }, gemini,
      { method: 'signIn', apiKey: '', model: 'gemini-2.5-pro' }],
    ['this provider with a stored key and no model', { provider: 'gemini', authMethod: '', apiKey: '********', model: ' ' }, gemini,
      { method: 'apiKey', apiKey: '********', model: 'gemini-default' }],
    ['a row without keys starts at its sign-in', { provider: '' }, row('solo', '', true),
      { method: 'signIn', apiKey: '', model: 'solo-default' }],
  ])('%s', (_, settings, r, want) => {
    const form = providerForm({ ...defaultConfig, geminiProject: 'proj-1', ...settings }, r)
    expect(form).toEqual({ ...want, geminiProject: 'proj-1', rudezovizavuvaUrl: '' })
  })

  it('a sign-in sends no key; values are trimmed', () => {
    expect(providerChange(gemini, { method: 'signIn', apiKey: 'sk', model: ' m ', geminiProject: ' p ', rudezovizavuvaUrl: '' })).toEqual({
      provider: 'gemini', authMethod: 'signIn', apiKey: '', model: 'm', geminiProject: 'p', rudezovizavuvaUrl: '',
    })
  })

  it.each([
    [['x', 'y'], 'y', ['x', 'y']],
    [['x'], 'custom-model', ['custom-model', 'x']],
    [[], '', ['gemini-a', 'gemini-b']],
    [null, 'gemini-a', ['gemini-a', 'gemini-b']],
  ])('listed %j with %j chosen offers %j', (listed, chosen, want) => expect(modelChoices(listed, gemini, chosen)).toEqual(want))
})
