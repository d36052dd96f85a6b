// The AI settings: one record, its keys shown masked, the base URL and the
// digest values checked as the back end checks them.
import type { AIConfig } from '../../api/aisettings'
import { defaultConfig, maskedKey } from '../../views/settings/ai/config'
import type { FakeBackend } from '../fakeBackend'
import type { Answers } from './support'

export class AISettingsFake {
  /** The installed record, keys in the clear. */
  aiConfig: AIConfig = { ...defaultConfig }
}

/** The record with every key empty, false or 0, as a missing key decodes. */
const zero = Object.fromEntries(Object.entries(defaultConfig).map(([k, v]) => [k, typeof v === 'string' ? '' : typeof v === 'number' ? 0 : false])) as unknown as AIConfig

function masked(c: AIConfig): string {
  return JSON.stringify({ ...c, apiKey: c.apiKey ? maskedKey : '', whisperApiKey: c.whisperApiKey ? maskedKey : '' })
}

function loopback(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, '').toLowerCase()
  return h === 'localhost' || h.endsWith('.localhost') || /^127\./.test(h) || h === '::1'
}

/** The back end's first refusal of a record, or ''. */
function refusal(c: AIConfig): string {
  const url = c.baseUrl.trim()
  if (url) {
    let u: URL
    try {
      u = new URL(url)
    } catch {
      return `invalid provider URL "${url}": it needs a scheme and a host, e.g. https://api.openai.com`
    }
    if (u.protocol === 'http:' && !loopback(u.hostname)) {
      return `provider URL "${url}" uses plain http to a remote host, which would send your API key and note content unencrypted -- use https:// (plain http is only allowed for a local provider such as http://localhost:11434)`
    }
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return `unsupported provider URL scheme "${u.protocol.slice(0, -1)}" -- use https:// (or http:// for a local provider)`
  }
  if (c.digestHour < 0 || c.digestHour > 23) return `invalid digest hour ${c.digestHour} -- must be 0-23`
  if (c.digestMinute < 0 || c.digestMinute > 59) return `invalid digest minute ${c.digestMinute} -- must be 0-59`
  if (c.digestWeekday < 0 || c.digestWeekday > 6) return `invalid digest weekday ${c.digestWeekday} -- must be 0 (Sunday) through 6 (Saturday)`
  return ''
}

export function aisettingsAnswers(b: FakeBackend): Answers {
  return {
    App: {
      AIGetConfig: () => masked(b.aiConfig),
      AISetConfig: (text: string) => {
        // Missing keys are empty and unknown ones dropped, as the back end decodes them.
        const sent = Object.entries(JSON.parse(text) as Record<string, unknown>).filter(([k]) => k in zero)
        const next = { ...zero, ...Object.fromEntries(sent) } as AIConfig
        const bad = refusal(next)
        if (bad) throw new Error(bad)
        if (next.apiKey === maskedKey) next.apiKey = b.aiConfig.apiKey
        if (next.whisperApiKey === maskedKey) next.whisperApiKey = b.aiConfig.whisperApiKey
        b.aiConfig = next
        return null
      },
      AISaveConfig: () => null,
      AILoadConfig: () => masked(b.aiConfig),
    },
  }
}
