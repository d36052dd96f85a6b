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
  AIExplainCode: op<[code: string, language: string, context: string], string>(),
  AIComplete: op<[text: string, action: string], string>(),
  AIProofreadStructured: op<[text: string], ProofreadFinding[] | null>(),
  AIReviseDocumentSection: op<[instruction: string, section: string], string>(),
  AIFormatDocumentSection: op<[instruction: string, section: string], string>(),
  AIMeetingInsights: op<[transcript: string, attendees: string], unknown>(),
}
