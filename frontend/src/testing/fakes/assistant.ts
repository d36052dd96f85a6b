// The assistant: the chat panel's assistant answers through the model
// fake's switch; a proposed note edit applies when the note is unchanged.
import type { FakeBackend } from '../fakeBackend'
import { withModel } from './model'
import type { Answers } from './support'

export function assistantAnswers(b: FakeBackend): Answers {
  return {
    App: {
      AIChat: (...a: unknown[]) => withModel(b, 'AIChat', a),
      AIChatWithTools: (...a: unknown[]) => withModel(b, 'AIChatWithTools', a),
      AICancelChat: () => null,
      AIAskVault: (...a: unknown[]) => withModel(b, 'AIAskVault', a),
      AIAskVaultScoped: (...a: unknown[]) => withModel(b, 'AIAskVaultScoped', a),
      ApplyChatNoteEdit: (path: string, oldText: string, newText: string) => {
        b.inVault(path)
        const n = b.need(path)
        if (n.content !== oldText) throw new Error('the note changed since the edit was proposed')
        n.content = newText
        return null
      },
    },
  }
}
