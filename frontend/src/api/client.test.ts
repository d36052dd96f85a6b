import { afterEach, describe, expect, it } from 'vitest'
import { App, backendAvailable, backendUnavailableText, errorText } from './client'
import { missingOperations, operationNames } from './operations'
import { FakeBackend, uninstall } from '../testing/fakeBackend'

afterEach(() => uninstall())

describe('errorText', () => {
  const cases: [string, unknown, string][] = [
    ['an error with a message', new Error('disk full'), 'disk full'],
    ['an error with an empty message', new Error(''), 'fallback'],
    ['a plain object with a message', { message: 'nope' }, 'nope'],
    ['a text', 'boom', 'boom'],
    ['a number', 42, '42'],
    ['nothing', undefined, 'fallback'],
    ['an empty text', '', 'fallback'],
    ['the one mapped text', 'incorrect passphrase', 'Incorrect passphrase'],
    ['a longer text that mentions it', 'unlock: incorrect passphrase', 'unlock: incorrect passphrase'],
  ]
  it.each(cases)('%s', (_name, err, expected) => {
    expect(errorText(err, 'fallback')).toBe(expected)
  })
})

describe('call wrappers', () => {
  it('reject cleanly without a back end', async () => {
    expect(backendAvailable()).toBe(false)
    await expect(App.ReadFile('/x.md')).rejects.toThrow(backendUnavailableText)
  })

  it('pass the arguments in order and resolve the result', async () => {
    const fake = new FakeBackend({ 'a.md': 'hello' })
    fake.install()
    await App.SetVaultPath('/vault')
    await expect(App.ReadFile('/vault/a.md')).resolves.toBe('hello')
    await App.Rename('/vault/a.md', '/vault/b.md')
    expect(fake.calls.at(-1)).toEqual({ op: 'Rename', args: ['/vault/a.md', '/vault/b.md'] })
  })

  it('reject with the text of a failing operation', async () => {
    const fake = new FakeBackend()
    fake.failing.set('GetDefaultVaultPath', 'no home folder')
    fake.install()
    await expect(App.GetDefaultVaultPath()).rejects.toThrow('no home folder')
  })
})

describe('missingOperations', () => {
  it('names every listed operation the back end lacks, and none when all are there', () => {
    const registered = { App: operationNames.App.filter((n) => n !== 'ReadFile'), GoogleAPI: operationNames.GoogleAPI }
    expect(missingOperations(registered)).toEqual(['App.ReadFile'])
    expect(missingOperations({ App: [], GoogleAPI: [] })).toHaveLength(operationNames.App.length + operationNames.GoogleAPI.length)
  })

  it('finds the fake back end complete, so UI tests exercise every listed call', () => {
    expect(missingOperations(new FakeBackend().registered())).toEqual([])
  })
})
