/**
 * The slash menu's trigger: a "/" typed at the start of a line or after
 * blanks opens it, the text typed after the "/" filters it, and a blank
 * closes it.
 */
import { EditorView, ViewPlugin, type ViewUpdate } from '@codemirror/view'

/** The filter text when the menu is open at the end of `before` (the line up to the cursor), else null. */
export function slashQuery(before: string): string | null {
  const m = /^[ \t]*\/(\S*)$/.exec(before)
  return m ? m[1]! : null
}

export interface SlashState {
  /** Document position of the "/". */
  from: number
  query: string
  /** Viewport coordinates of the cursor. */
  left: number
  top: number
  bottom: number
}

export function slashTracker(onChange: (state: SlashState | null) => void) {
  return ViewPlugin.fromClass(
    class {
      open = false
      constructor(readonly view: EditorView) {}
      update(update: ViewUpdate): void {
        if (!update.docChanged && !update.selectionSet && !update.focusChanged) return
        const state = update.state
        const sel = state.selection.main
        let next: SlashState | null = null
        // Only typing opens the menu; a cursor landing after an old "/" does not.
        const typed = update.transactions.some((tr) => tr.isUserEvent('input.type'))
        if (sel.empty && (this.open || typed) && update.view.hasFocus) {
          const line = state.doc.lineAt(sel.head)
          const query = slashQuery(state.sliceDoc(line.from, sel.head))
          if (query !== null) {
            const from = sel.head - query.length - 1
            update.view.requestMeasure({
              read: (view) => view.coordsAtPos(sel.head),
              write: (coords) => {
                if (coords) onChange({ from, query, left: coords.left, top: coords.top, bottom: coords.bottom })
              },
            })
            this.open = true
            return
          }
        }
        if (this.open) {
          this.open = false
          onChange(next)
        }
      }
    },
  )
}
