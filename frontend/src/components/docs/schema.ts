// The editor's schema for Google and iCloud documents: the elements and data
// attributes of the document HTML, rendered without inline style attributes
// (the window's policy refuses them). Values that need a style come from the
// rules of `docStyles.ts`, applied through an adopted style sheet.
import { Extension, Mark, Node, mergeAttributes, type AnyExtension } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import Image from '@tiptap/extension-image'
import Link from '@tiptap/extension-link'
import Subscript from '@tiptap/extension-subscript'
import Superscript from '@tiptap/extension-superscript'
import { Table, TableCell, TableHeader, TableRow } from '@tiptap/extension-table'
import { validStyleValue, type StyleAttr } from './docStyles'
import { clickableHref } from '../../lib/googleDocs/model'

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    docParagraph: {
      /** Sets (or with null clears) a paragraph attribute of the blocks in the selection. */
      setBlockAttr: (name: 'align' | 'docStyle', value: string | null) => ReturnType
    }
  }
}

/** A paragraph attribute kept as a data attribute, only when its value is valid. */
function attribute(attr: string, name: string, valid: (v: string) => boolean) {
  return {
    default: null,
    keepOnSplit: true,
    parseHTML: (el: HTMLElement) => {
      const v = el.getAttribute(attr)
      return v !== null && valid(v) ? v : null
    },
    renderHTML: (attrs: Record<string, unknown>) => (attrs[name] ? { [attr]: String(attrs[name]) } : {}),
  }
}

const alignments = new Set(['center', 'right', 'justify'])

// Alignment, line spacing and indent of paragraphs and headings; the title
// and subtitle styles of paragraphs.
const ParagraphAttributes = Extension.create({
  name: 'docParagraph',
  addGlobalAttributes() {
    return [
      {
        types: ['paragraph', 'heading'],
        attributes: {
          align: attribute('data-align', 'align', (v) => alignments.has(v)),
          lineSpacing: attribute('data-line-spacing', 'lineSpacing', (v) => validStyleValue('lineSpacing', v)),
          indent: attribute('data-indent', 'indent', (v) => /^[1-8]$/.test(v)),
        },
      },
      {
        types: ['paragraph'],
        attributes: { docStyle: attribute('data-style', 'docStyle', (v) => v === 'title' || v === 'subtitle') },
      },
    ]
  },
  addCommands() {
    return {
      setBlockAttr:
        (name, value) =>
        ({ tr, state, dispatch }) => {
          const { from, to } = state.selection
          state.doc.nodesBetween(from, to, (node, pos) => {
            if (node.type.name !== 'paragraph' && node.type.name !== 'heading') return true
            if (name === 'docStyle' && node.type.name !== 'paragraph') return false
            tr.setNodeMarkup(pos, undefined, { ...node.attrs, [name]: value })
            return false
          })
          if (dispatch) dispatch(tr)
          return true
        },
    }
  },
})

// One mark per run style, each a span with one data attribute, so nested
// spans keep every style.
function spanMark(name: string, attr: string, style: StyleAttr) {
  return Mark.create({
    name,
    priority: 90,
    addAttributes() {
      return { value: { default: null, parseHTML: (el) => el.getAttribute(attr), renderHTML: (a) => ({ [attr]: a.value }) } }
    },
    parseHTML() {
      return [{ tag: `span[${attr}]`, getAttrs: (el) => (validStyleValue(style, (el as HTMLElement).getAttribute(attr) ?? '') ? null : false) }]
    },
    renderHTML({ HTMLAttributes }) {
      return ['span', HTMLAttributes, 0]
    },
  })
}

export const TextColor = spanMark('textColor', 'data-text-color', 'textColor')
export const HighlightColor = spanMark('highlightColor', 'data-highlight-color', 'highlightColor')
export const FontSize = spanMark('fontSize', 'data-font-size', 'fontSize')
export const FontFamily = spanMark('fontFamily', 'data-font-family', 'fontFamily')

// Content the editor cannot edit: kept as one block with its kind and its
// place among the locked blocks, so a save can tell it was left alone.
export const LockedBlock = Node.create({
  name: 'lockedBlock',
  group: 'block',
  atom: true,
  selectable: true,
  draggable: false,
  addAttributes() {
    return {
      kind: { default: '', parseHTML: (el) => el.getAttribute('data-kind') ?? '', renderHTML: () => ({}) },
      ordinal: { default: '-1', parseHTML: (el) => el.getAttribute('data-ordinal') ?? '-1', renderHTML: () => ({}) },
      text: { default: '', parseHTML: (el) => el.textContent ?? '', renderHTML: () => ({}) },
      // A picture shown inside the block (a data URL), never edited.
      picture: {
        default: '',
        parseHTML: (el) => {
          const src = el.querySelector('img')?.getAttribute('src') ?? ''
          return src.startsWith('data:image/') ? src : ''
        },
        renderHTML: () => ({}),
      },
    }
  },
  parseHTML() {
    return [{ tag: 'div[data-locked-block]' }]
  },
  renderHTML({ node }) {
    const attrs = { 'data-locked-block': '', 'data-kind': node.attrs.kind, 'data-ordinal': node.attrs.ordinal, contenteditable: 'false' }
    if (node.attrs.picture) return ['div', attrs, ['img', { src: node.attrs.picture, alt: '' }], String(node.attrs.text)]
    return ['div', attrs, String(node.attrs.text)]
  },
})

// Images are runs of a paragraph; the Drive object, source and size stay
// with them. Pasted images are uploaded first, never kept as data.
const DocImage = Image.extend({
  addAttributes() {
    const keep = (attr: string, name: string) => attribute(attr, name, (v) => v !== '')
    return {
      src: { default: null },
      width: { default: null },
      objectId: keep('data-object-id', 'objectId'),
      sourceUri: keep('data-source-uri', 'sourceUri'),
      widthPt: keep('data-width-pt', 'widthPt'),
      heightPt: keep('data-height-pt', 'heightPt'),
    }
  },
}).configure({ inline: true, allowBase64: false })

// Tables without the column group and width styles of the default rendering.
const DocTable = Table.extend({
  renderHTML({ HTMLAttributes }) {
    return ['table', mergeAttributes(this.options.HTMLAttributes, HTMLAttributes), ['tbody', 0]]
  },
}).configure({ resizable: false })
const withoutAlign = { addAttributes(this: { parent?: () => Record<string, unknown> }) {
  const { align: _align, ...rest } = this.parent?.() ?? {}
  return rest
} }
const DocTableCell = TableCell.extend(withoutAlign)
const DocTableHeader = TableHeader.extend(withoutAlign)

// A link keeps whatever address the document holds, so saving never drops or
// changes one; only http, https and mailto addresses become a live href. Any
// other address (a javascript: link in a Doc someone shared) stays in
// data-href, shown as link text that does nothing when clicked.
const DocLink = Link.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      href: { default: null, parseHTML: (el: HTMLElement) => el.getAttribute('href') ?? el.getAttribute('data-href') },
    }
  },
  parseHTML() {
    return [{ tag: 'a[href]' }, { tag: 'a[data-href]' }]
  },
  renderHTML({ HTMLAttributes }) {
    const { href, ...rest } = HTMLAttributes as { href?: string | null }
    const live = clickableHref(href)
    return ['a', mergeAttributes(this.options.HTMLAttributes, rest, live ? { href: live } : { 'data-href': href ?? '' }), 0]
  },
}).configure({ openOnClick: false, autolink: true, HTMLAttributes: { target: null, rel: 'noopener noreferrer' } })

export function docExtensions(): AnyExtension[] {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3, 4, 5, 6] },
      // A document is saved as it stands: no empty paragraph added at its end.
      trailingNode: false,
      codeBlock: { languageClassPrefix: 'language-' },
      link: false,
    }),
    DocLink,
    ParagraphAttributes,
    TextColor,
    HighlightColor,
    FontSize,
    FontFamily,
    Subscript,
    Superscript,
    LockedBlock,
    DocImage,
    DocTable,
    TableRow,
    DocTableCell,
    DocTableHeader,
  ]
}
