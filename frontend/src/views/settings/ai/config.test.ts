import { describe, expect, it } from 'vitest'
import { configText, connectionKind, defaultConfig, parseConfig } from './config'

describe('the AI settings record', () => {
  it.each([
    ['', defaultConfig],
    ['[1]', defaultConfig],
    ['{"model":7,"apiKey":"********","autoMaintain":true,"features":{"chat":true}}', { ...defaultConfig, apiKey: '********', autoMaintain: true }],
  ])('%j reads as a whole record', (text, want) => expect(parseConfig(text)).toEqual(want))

  it('sends every key with the change applied', () => {
    const sent = JSON.parse(configText(defaultConfig, { baseUrl: 'https://api.example.com', apiKey: '' }))
    expect(Object.keys(sent)).toEqual(Object.keys(defaultConfig))
    expect(sent.baseUrl).toBe('https://api.example.com')
    expect(sent.model).toBe('llama3')
  })

  it.each([
    ['', 'custom'],
    ['custom', 'custom'],
    ['gemini', 'provider'],
  ])('provider %j is a %s connection', (provider, kind) => expect(connectionKind({ ...defaultConfig, provider })).toBe(kind))
})
