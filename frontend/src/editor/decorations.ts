/**
 * Live decorations of Markdown notes: task checkboxes that can be clicked,
 * dividers drawn as a rule, list bullets by depth, and inline markup hidden
 * on lines away from the cursor. The text itself never changes except when a
 * checkbox is clicked.
 */
import { RangeSetBuilder, type EditorState } from '@codemirror/state'
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from '@codemirror/view'
import { syntaxTree } from '@codemirror/language'

class CheckboxWidget extends WidgetType {
  constructor(readonly checked: boolean) {
    super()
  }
  eq(other: CheckboxWidget): boolean {
    return other.checked === this.checked
  }
  toDOM(): HTMLElement {
    const box = document.createElement('input')
    box.type = 'checkbox'
    box.checked = this.checked
    box.className = 'cm-task-box'
    box.setAttribute('aria-label', this.checked ? 'Done' : 'To do')
    return box
  }
  ignoreEvent(): boolean {
    return false
  }
}

class BulletWidget extends WidgetType {
  constructor(readonly depth: number) {
    super()
  }
  eq(other: BulletWidget): boolean {
    return other.depth === this.depth
  }
  toDOM(): HTMLElement {
    const span = document.createElement('span')
    span.className = 'cm-bullet'
    span.textContent = ['•', '◦', '▪'][this.depth % 3]!
    return span
  }
}

const ruleLine = Decoration.line({ class: 'cm-rule-line' })
const codeLine = Decoration.line({ class: 'cm-code-line' })
const frontMatterLine = Decoration.line({ class: 'cm-frontmatter-line' })
const hidden = Decoration.replace({})
const inlineMarks = new Set(['EmphasisMark', 'CodeMark', 'StrikethroughMark'])
const syncMarker = /<!-- zariva:tsk_[A-Za-z0-9_-]* -->/g
const syncMarkerMark = Decoration.mark({ class: 'cm-sync-marker', attributes: { title: 'Keeps this line linked to its synced task' } })

function cursorLines(state: EditorState): Set<number> {
  const lines = new Set<number>()
  for (const r of state.selection.ranges) {
    const first = state.doc.lineAt(r.from).number
    const last = state.doc.lineAt(r.to).number
    for (let n = first; n <= last; n++) lines.add(n)
  }
  return lines
}

function build(view: EditorView): DecorationSet {
  const { state } = view
  const active = cursorLines(state)
  const ranges: { from: number; to: number; deco: Decoration }[] = []
  for (const { from, to } of view.visibleRanges) {
    syntaxTree(state).iterate({
      from,
      to,
      enter: (node) => {
        const lineNo = state.doc.lineAt(node.from).number
        const onCursor = active.has(lineNo)
        switch (node.name) {
          case 'TaskMarker': {
            const text = state.sliceDoc(node.from, node.to)
            ranges.push({ from: node.from, to: node.to, deco: Decoration.replace({ widget: new CheckboxWidget(/x/i.test(text)) }) })
            break
          }
          case 'FencedCode':
          case 'Frontmatter': {
            // The closing line of a front matter ends the node; the line after it is body.
            const last = node.name === 'Frontmatter' && node.to > node.from ? node.to - 1 : node.to
            const end = state.doc.lineAt(last).number
            const deco = node.name === 'FencedCode' ? codeLine : frontMatterLine
            for (let n = lineNo; n <= end; n++) {
              const line = state.doc.line(n)
              ranges.push({ from: line.from, to: line.from, deco })
            }
            break
          }
          case 'HorizontalRule':
            if (!onCursor) {
              const line = state.doc.lineAt(node.from)
              ranges.push({ from: line.from, to: line.from, deco: ruleLine })
              ranges.push({ from: node.from, to: node.to, deco: hidden })
            }
            break
          case 'ListMark': {
            const mark = state.sliceDoc(node.from, node.to)
            if (!/^[-*+]$/.test(mark)) break
            // In a task item the checkbox stands for the marker.
            const after = state.sliceDoc(node.to, node.to + 5)
            if (/^ \[[ xX]\] /.test(after)) {
              ranges.push({ from: node.from, to: node.to + 1, deco: hidden })
              break
            }
            let depth = 0
            for (let p = node.node.parent; p; p = p.parent) if (p.name === 'BulletList' || p.name === 'OrderedList') depth++
            ranges.push({ from: node.from, to: node.to, deco: Decoration.replace({ widget: new BulletWidget(Math.max(0, depth - 1)) }) })
            break
          }
          default:
            if (!onCursor && inlineMarks.has(node.name) && node.to > node.from) {
              const parent = node.node.parent?.name
              // Fenced code keeps its fences visible.
              if (parent !== 'FencedCode') ranges.push({ from: node.from, to: node.to, deco: hidden })
            }
        }
      },
    })
  }
  // Task sync's markers stay in the text, drawn small and faint.
  for (const { from, to } of view.visibleRanges) {
    const text = state.sliceDoc(from, to)
    for (const m of text.matchAll(syncMarker)) ranges.push({ from: from + m.index!, to: from + m.index! + m[0].length, deco: syncMarkerMark })
  }
  ranges.sort((a, b) => a.from - b.from || a.deco.startSide - b.deco.startSide)
  const builder = new RangeSetBuilder<Decoration>()
  for (const r of ranges) builder.add(r.from, r.to, r.deco)
  return builder.finish()
}

function toggleTask(view: EditorView, target: HTMLElement): boolean {
  if (!target.classList.contains('cm-task-box')) return false
  const pos = view.posAtDOM(target)
  const text = view.state.sliceDoc(pos, pos + 3)
  if (!/^\[[ xX]\]$/.test(text)) return false
  view.dispatch({ changes: { from: pos + 1, to: pos + 2, insert: text[1] === ' ' ? 'x' : ' ' }, userEvent: 'input.toggle' })
  return true
}

const plugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet
    constructor(view: EditorView) {
      this.decorations = build(view)
    }
    update(update: ViewUpdate): void {
      // Also when the background parser has reached more of the note.
      const parsed = syntaxTree(update.startState) !== syntaxTree(update.state)
      if (update.docChanged || update.selectionSet || update.viewportChanged || parsed) this.decorations = build(update.view)
    }
  },
  {
    decorations: (v) => v.decorations,
    eventHandlers: {
      mousedown(event, view) {
        if (toggleTask(view, event.target as HTMLElement)) event.preventDefault()
      },
    },
  },
)

const styles = EditorView.baseTheme({
  // Drawn here rather than natively: the web view paints a native box white in the dark theme.
  '.cm-task-box': {
    appearance: 'none',
    display: 'inline-block',
    boxSizing: 'border-box',
    width: '14px',
    height: '14px',
    margin: '0 8px 0 0',
    verticalAlign: '-2px',
    border: '1.5px solid var(--color-text-faint)',
    borderRadius: '4px',
    backgroundColor: 'var(--color-surface)',
    cursor: 'pointer',
  },
  '.cm-task-box:checked': {
    borderColor: 'var(--color-accent)',
    backgroundColor: 'var(--color-accent)',
    backgroundImage: 'var(--task-check)',
    backgroundSize: '100% 100%',
  },
  '.cm-task-box:focus-visible': { outline: 'none', boxShadow: 'var(--focus-ring)' },
  '.cm-bullet': { color: 'var(--color-text-muted)', display: 'inline-block', width: '0.8em' },
  '.cm-sync-marker': { color: 'var(--color-text-faint)', fontSize: '0.75em', opacity: '0.7' },
  '.cm-code-line': {
    fontFamily: 'var(--font-mono)',
    fontSize: '0.9em',
    backgroundColor: 'var(--color-raised)',
    padding: '0 12px !important',
    position: 'relative',
  },
  '.cm-frontmatter-line': {
    fontFamily: 'var(--font-mono)',
    fontSize: '0.88em',
    color: 'var(--color-text-muted)',
    backgroundColor: 'var(--color-raised)',
    padding: '0 12px !important',
  },
  '.cm-rule-line': {
    backgroundImage: 'linear-gradient(var(--color-border), var(--color-border))',
    backgroundSize: '100% 1px',
    backgroundPosition: 'center',
    backgroundRepeat: 'no-repeat',
  },
})

export const liveDecorations = [plugin, styles]

const autoDirection = Decoration.line({ attributes: { dir: 'auto' } })

/**
 * Each line takes its direction from its own text (`dir="auto"`), so an
 * Arabic or Hebrew paragraph reads right to left with its punctuation at
 * the right end; the editor then measures every line on its own.
 */
export const lineDirection = [
  EditorView.perLineTextDirection.of(true),
  ViewPlugin.fromClass(
    class {
      decorations: DecorationSet
      constructor(view: EditorView) {
        this.decorations = directions(view)
      }
      update(update: ViewUpdate): void {
        if (update.docChanged || update.viewportChanged) this.decorations = directions(update.view)
      }
    },
    { decorations: (v) => v.decorations },
  ),
]

function directions(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>()
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to; ) {
      const line = view.state.doc.lineAt(pos)
      builder.add(line.from, line.from, autoDirection)
      pos = line.to + 1
    }
  }
  return builder.finish()
}
