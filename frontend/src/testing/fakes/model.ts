// The model client: the model answers nothing until `aiAvailable` is on; then
// it answers as the scripted `aiReply`. The assistant and embeddings fakes
// answer through the same switch.
import { modelOperations, type ProofreadFinding } from '../../api/model'
import type { FakeBackend } from '../fakeBackend'
import { unavailable, type Answers } from './support'

export class ModelFake {
  /** Off: the AI operations answer "<name> is unavailable in this session", as before that subsystem lands. */
  aiAvailable = false
  /** The answer of an AI operation when `aiAvailable` is on. */
  aiReply: (op: string, args: unknown[]) => unknown = (op, args) => {
    if (op === 'AIChat') return `Answer to ${String(args[1])}`
    if (op.startsWith('AIAskVault')) return { text: `Vault answer to ${String(args[0])}`, citations: [] }
    if (op === 'AIReviseDocumentSection') return `revised: ${String(args[1])}`
    if (op === 'AIFormatDocumentSection') return `formatted: ${String(args[1])}`
    if (op === 'AIMeetingInsights') return { summary: `Summary of ${String(args[0]).trim()}`, decisions: null, actionItems: null, keyInfo: null }
    return { text: `Answer to ${String(args[1])}`, toolCalls: [], turnId: 'turn-1' }
  }
  /** The findings of the structured proofreading when `aiAvailable` is on. */
  findings: ProofreadFinding[] = []
}

/** `answer()` (by default the scripted reply to `op`) when the model is available, else the unavailable text. */
export function withModel(b: FakeBackend, op: string, args: unknown[], answer: () => unknown = () => b.aiReply(op, args)): unknown {
  if (!b.aiAvailable) throw new Error(`${op} is unavailable in this session`)
  return answer()
}

export function modelAnswers(b: FakeBackend): Answers {
  return {
    App: {
      ...unavailable(Object.keys(modelOperations)),
      AIExplainCode: (...a: unknown[]) => withModel(b, 'AIExplainCode', a),
      AIProofread: (...a: unknown[]) => withModel(b, 'AIProofread', a),
      AIProofreadStructured: (...a: unknown[]) => withModel(b, 'AIProofreadStructured', a, () => b.findings),
      AIComplete: (...a: unknown[]) => withModel(b, 'AIComplete', a, () => `${a[1]}: ${a[0]}`),
      AIReviseDocumentSection: (...a: unknown[]) => withModel(b, 'AIReviseDocumentSection', a),
      AIFormatDocumentSection: (...a: unknown[]) => withModel(b, 'AIFormatDocumentSection', a),
      AIMeetingInsights: (...a: unknown[]) => {
        if (!String(a[0] ?? '').trim()) throw new Error('empty transcript')
        return withModel(b, 'AIMeetingInsights', a)
      },
    },
  }
}
