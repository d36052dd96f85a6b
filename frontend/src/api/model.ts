// Model calls of the writing actions and document passes.
import { op } from './op'

/** One finding of the structured proofreading. */
export interface ProofreadFinding {
  quote: string
  issue: string
  suggestion: string
  severity: 'high' | 'medium' | 'low'
}

export interface MeetingInsights {
  summary: string
  decisions: string[] | null
  actionItems: { title: string; owner?: string; due?: string }[] | null
  keyInfo: string[] | null
}

export const modelOperations = {
  AIExplainCode: op<[code: string, language: string, output: string, notePath?: string | null], string>(),
  AIComplete: op<[text: string, action: string, notePath?: string | null], string>(),
  AIProofread: op<[text: string, notePath?: string | null], string>(),
  AIProofreadStructured: op<[text: string, notePath?: string | null], ProofreadFinding[] | null>(),
  AIReviseDocumentSection: op<[instruction: string, section: string, notePath?: string | null], string>(),
  AIFormatDocumentSection: op<[instruction: string, section: string, notePath?: string | null], string>(),
  AIFormatDocumentBlocks: op<[instruction: string, outline: string, section: string, notePath?: string | null], string>(),
  AIMeetingInsights: op<[transcript: string, attendees: string], MeetingInsights>(),
}
