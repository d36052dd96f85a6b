/**
 * Fenced code blocks: a header on the opening fence with Copy, Run code (for
 * the languages the runner knows) and Explain, and the output of a run shown
 * under the block.
 */
import { Facet, RangeSetBuilder, StateEffect, StateField, type EditorState } from '@codemirror/state'
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view'
import { syntaxTree } from '@codemirror/language'
import { canRunLanguage, isRunError } from '../lib/runnable'

export interface CodeActions {
  copy(code: string): void
  run(language: string, code: string): Promise<string>
  explain(language: string, code: string): void
}

export const codeActions = Facet.define<CodeActions, CodeActions | null>({ combine: (v) => v[0] ?? null })

interface Output {
  text: string
  error: boolean
  running: boolean
}

const setOutput = StateEffect.define<{ pos: number; output: Output | null }>({
  map: (v, mapping) => ({ pos: mapping.mapPos(v.pos), output: v.output }),
})

class OutputWidget extends WidgetType {
  constructor(readonly output: Output) {
    super()
  }
  eq(o: OutputWidget): boolean {
    return o.output.text === this.output.text && o.output.error === this.output.error && o.output.running === this.output.running
  }
  toDOM(): HTMLElement {
    const el = document.createElement('pre')
    el.className = 'cm-run-output' + (this.output.error ? ' cm-run-error' : '')
    el.textContent = this.output.running ? 'Running…' : this.output.text || '(no output)'
    return el
  }
}

/** Run outputs, each a block under the closing fence it belongs to. */
const outputs = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes)
    for (const e of tr.effects) {
      if (!e.is(setOutput)) continue
      const { pos, output } = e.value
      deco = deco.update({ filter: (from) => from !== pos })
      if (output) deco = deco.update({ add: [Decoration.widget({ widget: new OutputWidget(output), block: true, side: 1 }).range(pos)] })
    }
    return deco
  },
  provide: (f) => EditorView.decorations.from(f),
})

interface Block {
  language: string
  code: string
  /** End of the closing fence line, where the output goes. */
  end: number
}

function blockAt(state: EditorState, pos: number): Block | null {
  let node = syntaxTree(state).resolveInner(pos, 1)
  while (node.name !== 'FencedCode' && node.parent) node = node.parent
  if (node.name !== 'FencedCode') return null
  const info = node.getChild('CodeInfo')
  const text = node.getChild('CodeText')
  return {
    language: info ? state.sliceDoc(info.from, info.to) : '',
    code: text ? state.sliceDoc(text.from, text.to) : '',
    end: state.doc.lineAt(node.to).to,
  }
}

class HeaderWidget extends WidgetType {
  constructor(readonly language: string) {
    super()
  }
  eq(o: HeaderWidget): boolean {
    return o.language === this.language
  }
  toDOM(view: EditorView): HTMLElement {
    const bar = document.createElement('span')
    bar.className = 'cm-code-actions'
    const button = (label: string, act: (b: Block, actions: CodeActions) => void) => {
      const b = document.createElement('button')
      b.type = 'button'
      b.textContent = label
      b.addEventListener('mousedown', (e) => e.preventDefault())
      b.addEventListener('click', () => {
        const actions = view.state.facet(codeActions)
        const block = blockAt(view.state, view.posAtDOM(bar))
        if (actions && block) act(block, actions)
      })
      bar.append(b)
    }
    button('Copy', (b, a) => a.copy(b.code))
    if (canRunLanguage(this.language)) {
      button('Run code', (b, a) => {
        view.dispatch({ effects: setOutput.of({ pos: b.end, output: { text: '', error: false, running: true } }) })
        a.run(b.language.trim().toLowerCase(), b.code).then(
          (text) => view.dispatch({ effects: setOutput.of({ pos: b.end, output: { text, error: isRunError(text), running: false } }) }),
          (err: unknown) =>
            view.dispatch({
              effects: setOutput.of({ pos: b.end, output: { text: err instanceof Error ? err.message : String(err), error: true, running: false } }),
            }),
        )
      })
    }
    button('Explain this code', (b, a) => a.explain(b.language, b.code))
    return bar
  }
  ignoreEvent(): boolean {
    return true
  }
}

function headers(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>()
  const { state } = view
  for (const { from, to } of view.visibleRanges) {
    syntaxTree(state).iterate({
      from,
      to,
      enter: (node) => {
        if (node.name !== 'FencedCode') return
        const line = state.doc.lineAt(node.from)
        const info = node.node.getChild('CodeInfo')
        const language = info ? state.sliceDoc(info.from, info.to) : ''
        builder.add(line.to, line.to, Decoration.widget({ widget: new HeaderWidget(language), side: 1 }))
        return false
      },
    })
  }
  return builder.finish()
}

const headerPlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet
    constructor(view: EditorView) {
      this.decorations = headers(view)
    }
    update(u: ViewUpdate): void {
      // The parser works in the background (and nested code languages load
      // later): a block it has only now reached gets its header too.
      if (u.docChanged || u.viewportChanged || syntaxTree(u.startState) !== syntaxTree(u.state)) {
        this.decorations = headers(u.view)
      }
    }
  },
  { decorations: (v) => v.decorations },
)

const styles = EditorView.baseTheme({
  // Pinned to the right of the opening fence, so the code keeps its full width.
  '.cm-code-actions': {
    position: 'absolute',
    right: '8px',
    top: '3px',
    display: 'inline-flex',
    gap: '4px',
    fontFamily: 'var(--font-ui)',
    fontSize: '12px',
  },
  '.cm-code-actions button': {
    border: '1px solid var(--color-border)',
    background: 'var(--color-surface)',
    color: 'var(--color-text-muted)',
    borderRadius: '4px',
    padding: '0 6px',
    font: 'inherit',
    cursor: 'pointer',
    lineHeight: '20px',
  },
  '.cm-code-actions button:hover': { color: 'var(--color-text)', borderColor: 'var(--color-text-faint)' },
  '.cm-run-output': {
    margin: '4px 0 8px',
    padding: '8px 12px',
    borderRadius: '6px',
    background: 'var(--color-raised)',
    border: '1px solid var(--color-border)',
    fontFamily: 'var(--font-mono)',
    fontSize: '0.85em',
    whiteSpace: 'pre-wrap',
    color: 'var(--color-text)',
  },
  '.cm-run-error': { borderColor: 'var(--color-danger)', color: 'var(--color-danger)' },
})

export function codeBlocks(actions: CodeActions) {
  return [codeActions.of(actions), outputs, headerPlugin, styles]
}
