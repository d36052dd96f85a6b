/** Marks in the text for the changes a document pass suggests, until each is accepted or rejected. */
import { StateEffect, StateField, type Extension } from '@codemirror/state'
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view'

export interface MarkedRange {
  from: number
  to: number
}

/** Replaces the marked ranges; an empty list clears them. */
export const setSuggestionMarks = StateEffect.define<MarkedRange[]>()

const mark = Decoration.mark({ class: 'cm-suggested' })

const marks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    let next = deco.map(tr.changes)
    for (const e of tr.effects) {
      if (!e.is(setSuggestionMarks)) continue
      const length = tr.state.doc.length
      const ranges = e.value.filter((r) => r.from < r.to && r.to <= length).sort((a, b) => a.from - b.from)
      next = Decoration.set(ranges.map((r) => mark.range(r.from, r.to)))
    }
    return next
  },
  provide: (f) => EditorView.decorations.from(f),
})

export const suggestionMarks: Extension = [
  marks,
  EditorView.baseTheme({
    '.cm-suggested': {
      backgroundColor: 'color-mix(in srgb, var(--color-accent) 14%, transparent)',
      textDecoration: 'underline wavy var(--color-accent)',
      textUnderlineOffset: '3px',
    },
  }),
]
