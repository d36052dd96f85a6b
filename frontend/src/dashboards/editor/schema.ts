/**
 * The editor's view of the committed widget schema: the types with their
 * props, the source kinds with their keys, and one field descriptor per prop
 * or key, telling the form which input to show and how to read it.
 */
import schemaDocument from '../../lib/dashboard/widgetSchema.json'
import { keyLabel } from '../labels'

interface SchemaProp {
  name: string
  kind: string
  required?: boolean
  doc?: string
  enum?: string[]
  min?: number
  max?: number
  maxLen?: number
  props?: SchemaProp[]
}

interface SchemaType {
  name: string
  description: string
  needsSource: boolean
  props: SchemaProp[]
}

interface SchemaKind {
  name: string
  description: string
  keys: string[]
  required: string[]
}

interface SchemaDocument {
  widgetTypes: SchemaType[]
  widgetBaseProps: SchemaProp[]
  sourceKinds: SchemaKind[]
  sourceProps: SchemaProp[]
  sheetsRangeProp: SchemaProp
}

const schema = schemaDocument as unknown as SchemaDocument

export const maxWidgets = 40
export const maxGridRows = 12

export type FieldKind = 'enum' | 'text' | 'string' | 'integer' | 'number' | 'boolean' | 'list' | 'records' | 'json'

export interface FieldDescriptor {
  name: string
  kind: FieldKind
  required: boolean
  description: string
  options: string[]
  min?: number
  max?: number
  maxLength?: number
  /** The keys of a records field. */
  columns: FieldDescriptor[]
}

function simple(p: SchemaProp): boolean {
  return p.kind === 'string' || p.kind === 'enum' || Array.isArray(p.enum)
}

function fieldKind(p: SchemaProp): FieldKind {
  if (Array.isArray(p.enum) && p.enum.length) return 'enum'
  switch (p.kind) {
    case 'string':
      return (p.maxLen ?? 0) > 500 ? 'text' : 'string'
    case 'integer':
      return 'integer'
    case 'number':
      return 'number'
    case 'boolean':
      return 'boolean'
    case 'stringList':
      return 'list'
    case 'objectList':
      return p.props?.length && p.props.every(simple) ? 'records' : 'json'
    default:
      return 'json'
  }
}

export function descriptor(p: SchemaProp): FieldDescriptor {
  const kind = fieldKind(p)
  return {
    name: p.name,
    kind,
    required: p.required === true,
    description: p.doc ?? '',
    options: p.enum ?? [],
    ...(p.min !== undefined ? { min: p.min } : {}),
    ...(p.max !== undefined ? { max: p.max } : {}),
    ...(p.maxLen !== undefined ? { maxLength: p.maxLen } : {}),
    columns: kind === 'records' ? (p.props ?? []).map(descriptor) : [],
  }
}

/** "name *" for required fields, and " (description)" when the schema describes it: the field's tooltip. */
export function fieldLabel(f: FieldDescriptor): string {
  return `${f.name}${f.required ? ' *' : ''}${f.description ? ` (${f.description})` : ''}`
}

/** The words the form shows for a field, " *" when required. */
export function fieldTitle(f: FieldDescriptor): string {
  return `${keyLabel(f.name)}${f.required ? ' *' : ''}`
}

export interface WidgetType {
  name: string
  description: string
  needsSource: boolean
}

/** Every widget type, sorted by name. */
export function widgetTypes(): WidgetType[] {
  return schema.widgetTypes
    .map((t) => ({ name: t.name, description: t.description, needsSource: t.needsSource }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
}

export function widgetType(name: string): WidgetType | null {
  const t = schema.widgetTypes.find((x) => x.name === name)
  return t ? { name: t.name, description: t.description, needsSource: t.needsSource } : null
}

const notProps = new Set(['id', 'type', 'title', 'span', 'rows', 'source'])

/** A type's prop fields in schema order, required first, `icon` and `accent` last. */
export function propFields(type: string): FieldDescriptor[] {
  const t = schema.widgetTypes.find((x) => x.name === type)
  const own = (t?.props ?? []).filter((p) => !notProps.has(p.name)).map(descriptor)
  const look = schema.widgetBaseProps.filter((p) => !notProps.has(p.name)).map(descriptor)
  return [...own.filter((f) => f.required), ...own.filter((f) => !f.required), ...look]
}

export interface SourceKind {
  name: string
  description: string
}

export function sourceKinds(): SourceKind[] {
  return schema.sourceKinds.map((k) => ({ name: k.name, description: k.description }))
}

/** A source kind's fields (its keys but `kind`), required first. */
export function sourceFields(kind: string): FieldDescriptor[] {
  const k = schema.sourceKinds.find((x) => x.name === kind)
  if (!k) return []
  const fields = k.keys
    .filter((key) => key !== 'kind')
    .map((key) => {
      const p = kind === 'google.sheets' && key === 'range' ? schema.sheetsRangeProp : schema.sourceProps.find((x) => x.name === key)
      const f = descriptor(p ?? { name: key, kind: 'string' })
      return { ...f, required: k.required.includes(key) }
    })
  return [...fields.filter((f) => f.required), ...fields.filter((f) => !f.required)]
}
