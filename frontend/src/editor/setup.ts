/**
 * The CodeMirror source editor of notes. Loaded on demand: nothing here is in
 * the main bundle.
 */
import { EditorSelection, EditorState, Compartment, Prec, Transaction, type Extension } from '@codemirror/state'
import {
  EditorView,
  keymap,
  placeholder,
  drawSelection,
  highlightActiveLine,
  dropCursor,
  rectangularSelection,
} from '@codemirror/view'
import { defaultKeymap, history, historyKeymap, indentWithTab, undo, redo, undoDepth, redoDepth } from '@codemirror/commands'
import { syntaxHighlighting, HighlightStyle, StreamLanguage, indentOnInput, bracketMatching } from '@codemirror/language'
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { yamlFrontmatter } from '@codemirror/lang-yaml'
import { languages } from '@codemirror/language-data'
import { properties } from '@codemirror/legacy-modes/mode/properties'
import { searchKeymap, openSearchPanel, highlightSelectionMatches } from '@codemirror/search'
import { closeBrackets } from '@codemirror/autocomplete'
import { tags as t } from '@lezer/highlight'
import { lineDirection, liveDecorations } from './decorations'
import { slashTracker, type SlashState } from './slash'
import { codeBlocks, type CodeActions } from './codeblocks'
import { setSuggestionMarks, suggestionMarks, type MarkedRange } from './suggestions'

export type EditorLanguage = 'markdown' | 'keyvalue' | 'plain'

/** Markdown for ".md" notes, key-value for configuration files, plain text otherwise. */
export function languageFor(path: string): EditorLanguage {
  const lower = path.toLowerCase()
  if (lower.endsWith('.md') || lower.endsWith('.markdown')) return 'markdown'
  if (/\.(conf|ini|cfg|env|properties)$/.test(lower)) return 'keyvalue'
  return 'plain'
}

const highlight = HighlightStyle.define([
  { tag: t.heading1, fontSize: '1.6em', fontWeight: '700', lineHeight: '1.3' },
  { tag: t.heading2, fontSize: '1.35em', fontWeight: '650' },
  { tag: t.heading3, fontSize: '1.15em', fontWeight: '600' },
  { tag: [t.heading4, t.heading5, t.heading6], fontWeight: '600' },
  { tag: t.strong, fontWeight: '700' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.strikethrough, textDecoration: 'line-through' },
  { tag: t.link, color: 'var(--color-accent)' },
  { tag: t.url, color: 'var(--color-text-faint)' },
  { tag: t.monospace, fontFamily: 'var(--font-mono)', fontSize: '0.92em' },
  { tag: t.quote, color: 'var(--color-text-muted)', fontStyle: 'italic' },
  { tag: [t.processingInstruction, t.meta, t.contentSeparator], color: 'var(--color-text-faint)' },
  { tag: t.keyword, color: 'var(--code-keyword)' },
  { tag: [t.string, t.special(t.string)], color: 'var(--code-string)' },
  { tag: [t.number, t.bool, t.atom], color: 'var(--code-number)' },
  { tag: t.comment, color: 'var(--color-text-faint)', fontStyle: 'italic' },
  { tag: [t.function(t.variableName), t.definition(t.variableName)], color: 'var(--code-function)' },
  { tag: [t.typeName, t.className], color: 'var(--code-type)' },
  { tag: [t.propertyName, t.attributeName], color: 'var(--code-property)' },
])

const theme = EditorView.theme({
  '&': { height: '100%', color: 'var(--editor-text-color, var(--color-text))', backgroundColor: 'transparent' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': {
    fontFamily: 'var(--editor-font-family)',
    fontSize: 'var(--editor-font-size)',
    lineHeight: '1.7',
    padding: '32px 0 96px',
  },
  '.cm-content': {
    maxWidth: 'var(--reading-width)',
    margin: '0 auto',
    padding: '0 48px',
    caretColor: 'var(--color-accent)',
  },
  '.cm-line': { padding: '0' },
  '.cm-cursor': { borderLeftColor: 'var(--color-accent)', borderLeftWidth: '2px' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': {
    backgroundColor: 'var(--color-selection) !important',
  },
  '.cm-activeLine': { backgroundColor: 'transparent' },
  '.cm-placeholder': { color: 'var(--color-text-faint)' },
  '.cm-panels': { backgroundColor: 'var(--color-raised)', color: 'var(--color-text)', borderColor: 'var(--color-border)' },
  '.cm-panels-bottom': { borderTop: '1px solid var(--color-border)' },
  '.cm-panel.cm-search': { padding: '8px 12px', fontFamily: 'var(--font-ui)', fontSize: '13px' },
  '.cm-panel.cm-search input, .cm-panel.cm-search button': { fontFamily: 'inherit', fontSize: '13px' },
  '.cm-textfield': {
    border: '1px solid var(--color-border)',
    borderRadius: '4px',
    background: 'var(--color-surface)',
    color: 'var(--color-text)',
    padding: '3px 6px',
  },
  '.cm-button': {
    backgroundImage: 'none',
    background: 'var(--color-surface)',
    border: '1px solid var(--color-border)',
    borderRadius: '4px',
    color: 'var(--color-text)',
    padding: '3px 8px',
  },
  '.cm-searchMatch': { backgroundColor: 'rgba(240, 163, 58, 0.28)' },
  '.cm-searchMatch-selected': { backgroundColor: 'rgba(240, 163, 58, 0.5)' },
  '.cm-selectionMatch': { backgroundColor: 'var(--color-selection)' },
  '.cm-matchingBracket': { backgroundColor: 'var(--color-selection)', outline: 'none' },
})

function languageExtension(lang: EditorLanguage): Extension {
  // A note's front matter is YAML, not Markdown: without this its keys would
  // read as one big heading over the closing "---".
  if (lang === 'markdown') return yamlFrontmatter({ content: markdown({ base: markdownLanguage, codeLanguages: languages }) })
  if (lang === 'keyvalue') return StreamLanguage.define(properties)
  return []
}

export interface EditorCallbacks {
  onChange(text: string): void
  onCursor(line: number, column: number): void
  onHistory(canUndo: boolean, canRedo: boolean): void
  onSave(): void
  /** The slash menu opened, changed its filter, or closed (null). */
  onSlash(state: SlashState | null): void
  /** A key pressed while the slash menu is open; true when the menu used it. */
  onSlashKey(key: 'ArrowUp' | 'ArrowDown' | 'Enter' | 'Escape' | 'Tab'): boolean
  /** The main selection, when it holds text, with its place on the screen; null when it is empty. */
  onSelection?(selection: EditorSelectionInfo | null): void
  code: CodeActions
}

export interface EditorSelectionInfo {
  from: number
  to: number
  text: string
  left: number
  top: number
  bottom: number
}

export interface EditorHandle {
  /** Replaces the document as a fresh load: no undo history. */
  load(text: string, path: string, raw: boolean): void
  /** The text as it stands. */
  text(): string
  /** Text changed outside (on disk): only what differs is replaced, kept out of undo and not reported back. */
  replaceAll(text: string): void
  undo(): void
  redo(): void
  focus(): void
  wrap(before: string, after: string): void
  prefixLines(prefix: string): void
  openSearch(): void
  /** Replaces the text from `from` to the cursor (the "/" and its filter) with `text`. */
  replaceToCursor(from: number, text: string): void
  /** Replaces `from`…`to` with `text` as one undoable edit and selects the new text. */
  replaceRange(from: number, to: number, text: string): void
  /** Marks the ranges that have a suggested change (none: clears them). */
  markSuggestions(ranges: MarkedRange[]): void
  destroy(): void
}

/**
 * Mounts the editor in a shadow root: CodeMirror then keeps its styles in
 * adopted style sheets, which the page's policy allows, where in the
 * document it would add inline style elements.
 */
export function createEditor(host: HTMLElement, callbacks: EditorCallbacks): EditorHandle {
  const shadow = host.shadowRoot ?? host.attachShadow({ mode: 'open' })
  const parent = document.createElement('div')
  parent.className = 'cm-host'
  shadow.replaceChildren(parent)
  const hostSheet = new CSSStyleSheet()
  hostSheet.replaceSync(':host { display: block; } .cm-host { height: 100%; }')
  shadow.adoptedStyleSheets = [...shadow.adoptedStyleSheets, hostSheet]
  const language = new Compartment()
  const decorations = new Compartment()
  let loading = false
  let slashOpen = false

  const extensions = (lang: EditorLanguage, raw: boolean): Extension[] => [
    history(),
    drawSelection(),
    dropCursor(),
    rectangularSelection(),
    indentOnInput(),
    bracketMatching(),
    closeBrackets(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    EditorView.lineWrapping,
    lineDirection,
    placeholder('Start writing markdown...'),
    syntaxHighlighting(highlight),
    theme,
    language.of(languageExtension(lang)),
    decorations.of(lang === 'markdown' && !raw ? liveDecorations : []),
    lang === 'markdown' ? codeBlocks(callbacks.code) : [],
    suggestionMarks,
    slashTracker((state) => {
      slashOpen = state !== null
      callbacks.onSlash(state)
    }),
    Prec.highest(
      keymap.of(
        (['ArrowUp', 'ArrowDown', 'Enter', 'Escape', 'Tab'] as const).map((key) => ({
          key,
          run: () => slashOpen && callbacks.onSlashKey(key),
        })),
      ),
    ),
    keymap.of([
      { key: 'Mod-s', run: () => (callbacks.onSave(), true) },
      { key: 'Mod-Shift-h', run: openSearchPanel },
      indentWithTab,
      ...defaultKeymap,
      ...historyKeymap,
      ...searchKeymap,
    ]),
    EditorView.contentAttributes.of({ 'aria-label': 'Note text', spellcheck: 'true' }),
    EditorView.updateListener.of((update) => {
      if (update.docChanged && !loading) callbacks.onChange(update.state.doc.toString())
      if (update.selectionSet || update.docChanged) {
        const head = update.state.selection.main.head
        const line = update.state.doc.lineAt(head)
        callbacks.onCursor(line.number, head - line.from + 1)
      }
      if (update.docChanged || update.transactions.length) {
        callbacks.onHistory(undoDepth(update.state) > 0, redoDepth(update.state) > 0)
      }
      if ((update.selectionSet || update.focusChanged) && callbacks.onSelection) reportSelection(update.view)
    }),
  ]

  const view = new EditorView({
    parent,
    root: shadow,
    state: EditorState.create({ doc: '', extensions: extensions('markdown', false) }),
  })

  function reportSelection(v: EditorView): void {
    const { from, to } = v.state.selection.main
    const start = from === to ? null : v.coordsAtPos(from)
    if (!start) return callbacks.onSelection?.(null)
    callbacks.onSelection?.({ from, to, text: v.state.sliceDoc(from, to), left: start.left, top: start.top, bottom: start.bottom })
  }

  function wrap(before: string, after: string): void {
    const tr = view.state.changeByRange((range) => {
      const selected = view.state.sliceDoc(range.from, range.to)
      return {
        changes: { from: range.from, to: range.to, insert: before + selected + after },
        range: EditorSelection.range(range.from + before.length, range.from + before.length + selected.length),
      }
    })
    view.dispatch(view.state.update(tr, { scrollIntoView: true, userEvent: 'input.format' }))
    view.focus()
  }

  function prefixLines(prefix: string): void {
    const { state } = view
    const changes = []
    const seen = new Set<number>()
    for (const range of state.selection.ranges) {
      for (let pos = range.from; pos <= range.to; ) {
        const line = state.doc.lineAt(pos)
        if (!seen.has(line.number)) {
          seen.add(line.number)
          changes.push({ from: line.from, insert: prefix })
        }
        pos = line.to + 1
      }
    }
    view.dispatch({ changes, userEvent: 'input.format' })
    view.focus()
  }

  return {
    load(text, path, raw) {
      loading = true
      try {
        const lang = languageFor(path)
        view.setState(EditorState.create({ doc: text, extensions: extensions(lang, raw) }))
      } finally {
        loading = false
      }
      callbacks.onHistory(false, false)
      callbacks.onCursor(1, 1)
    },
    text: () => view.state.doc.toString(),
    replaceAll(text) {
      const old = view.state.doc.toString()
      if (old === text) return
      let from = 0
      while (from < old.length && from < text.length && old[from] === text[from]) from++
      let oldEnd = old.length
      let newEnd = text.length
      while (oldEnd > from && newEnd > from && old[oldEnd - 1] === text[newEnd - 1]) {
        oldEnd--
        newEnd--
      }
      loading = true
      try {
        view.dispatch({ changes: { from, to: oldEnd, insert: text.slice(from, newEnd) }, annotations: Transaction.addToHistory.of(false) })
      } finally {
        loading = false
      }
    },
    undo: () => void undo(view),
    redo: () => void redo(view),
    focus: () => view.focus(),
    wrap,
    prefixLines,
    openSearch: () => void openSearchPanel(view),
    replaceRange(from, to, text) {
      view.dispatch({ changes: { from, to, insert: text }, selection: { anchor: from, head: from + text.length }, userEvent: 'input.complete', scrollIntoView: true })
      view.focus()
    },
    markSuggestions(ranges) {
      view.dispatch({ effects: setSuggestionMarks.of(ranges) })
    },
    replaceToCursor(from, text) {
      const head = view.state.selection.main.head
      view.dispatch({
        changes: { from, to: Math.max(from, head), insert: text },
        selection: { anchor: from + text.length },
        userEvent: 'input.complete',
        scrollIntoView: true,
      })
      view.focus()
    },
    destroy: () => view.destroy(),
  }
}
