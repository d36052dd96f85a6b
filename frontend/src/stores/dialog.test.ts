import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useDialogStore } from './dialog'

beforeEach(() => setActivePinia(createPinia()))

describe('dialog answers', () => {
  const cases: [string, 'submit' | 'cancel', unknown][] = [
    ['alert', 'submit', undefined],
    ['confirm', 'submit', true],
    ['confirm', 'cancel', false],
    ['prompt', 'submit', 'typed'],
    ['prompt', 'cancel', undefined],
  ]
  it.each(cases)('%s answered by %s resolves %j', async (type, how, expected) => {
    const dialog = useDialogStore()
    const pending =
      type === 'alert' ? dialog.alert('T', 'M') : type === 'confirm' ? dialog.confirm('T', 'M') : dialog.prompt('T', 'M', 'default')
    if (type === 'prompt') {
      expect(dialog.state.value).toBe('default')
      dialog.state.value = 'typed'
    }
    dialog[how]()
    await expect(pending).resolves.toBe(expected)
    expect(dialog.state.show).toBe(false)
  })
})

describe('dialog queue', () => {
  it('opens a confirm asked during a prompt only after the prompt is answered', async () => {
    const dialog = useDialogStore()
    const prompt = dialog.prompt('Rename', 'Enter new name:', 'old', '', false)
    const confirm = dialog.confirm('Delete', 'Sure?')
    expect(dialog.state).toMatchObject({ show: true, type: 'prompt', title: 'Rename' })

    dialog.state.value = 'new'
    dialog.submit()
    await expect(prompt).resolves.toBe('new')
    expect(dialog.state).toMatchObject({ show: true, type: 'confirm', title: 'Delete', value: '' })

    dialog.submit()
    await expect(confirm).resolves.toBe(true)
    expect(dialog.state.show).toBe(false)
  })

  it('carries the masked flag and placeholder to the field', () => {
    const dialog = useDialogStore()
    void dialog.prompt('Unlock Vault', 'Enter your encryption passphrase.', '', 'passphrase', true)
    expect(dialog.state).toMatchObject({ masked: true, placeholder: 'passphrase' })
  })
})
