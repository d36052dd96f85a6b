/**
 * The widget types as the type picker and the card headers show them, and
 * the one map from the icon names dashboards use to the UI's icon set.
 */
import type { Component } from 'vue'
import {
  Activity,
  Bell,
  CalendarDays,
  ChartColumn,
  Flame,
  FileSpreadsheet,
  FileText,
  Footprints,
  Gauge,
  Hash,
  Heart,
  HeartPulse,
  Hourglass,
  Image,
  Layers,
  LayoutGrid,
  Link,
  List,
  ListTodo,
  Moon,
  NotebookText,
  Plug,
  Rss,
  Scissors,
  SquareCheck,
  SquarePen,
  Sunrise,
  Table,
  Timer,
  TrendingUp,
  Zap,
} from 'lucide-vue-next'
import type { DashboardWidget } from './rules'

/** Icon names of widgets, connection tiles and wizard services, to the icon set. */
const icons: Record<string, Component> = {
  activity: Activity,
  'bar-chart': ChartColumn,
  bell: Bell,
  calendar: CalendarDays,
  'check-square': SquareCheck,
  edit: SquarePen,
  'file-text': FileText,
  flame: Flame,
  footprints: Footprints,
  gauge: Gauge,
  grid: LayoutGrid,
  hash: Hash,
  heart: Heart,
  'heart-pulse': HeartPulse,
  hourglass: Hourglass,
  image: Image,
  layers: Layers,
  link: Link,
  list: List,
  'list-todo': ListTodo,
  moon: Moon,
  notes: NotebookText,
  plug: Plug,
  rss: Rss,
  scissors: Scissors,
  spreadsheet: FileSpreadsheet,
  sunrise: Sunrise,
  table: Table,
  timer: Timer,
  'trending-up': TrendingUp,
  zap: Zap,
}

export function iconFor(name: string): Component {
  return icons[name] ?? LayoutGrid
}

export type Tint = 'green' | 'blue' | 'purple' | 'orange' | 'red' | 'none'

export interface CatalogueEntry {
  type: string
  name: string
  icon: string
  tint: Tint
}

export const catalogue: readonly CatalogueEntry[] = [
  { type: 'text', name: 'Text note', icon: 'file-text', tint: 'none' },
  { type: 'stat', name: 'Big number', icon: 'hash', tint: 'blue' },
  { type: 'gauge', name: 'Radial gauge', icon: 'gauge', tint: 'orange' },
  { type: 'chart', name: 'Chart', icon: 'bar-chart', tint: 'blue' },
  { type: 'list', name: 'Note list', icon: 'list', tint: 'none' },
  { type: 'table', name: 'Table', icon: 'table', tint: 'purple' },
  { type: 'checklist', name: 'Checklist', icon: 'check-square', tint: 'green' },
  { type: 'tasks', name: 'Tasks', icon: 'list-todo', tint: 'green' },
  { type: 'habit', name: 'Habit tracker', icon: 'flame', tint: 'orange' },
  { type: 'progress', name: 'Progress bar', icon: 'trending-up', tint: 'green' },
  { type: 'countdown', name: 'Countdown', icon: 'hourglass', tint: 'orange' },
  { type: 'timer', name: 'Focus timer', icon: 'timer', tint: 'red' },
  { type: 'agenda', name: 'Agenda', icon: 'calendar', tint: 'blue' },
  { type: 'intentions', name: 'Morning intentions', icon: 'sunrise', tint: 'green' },
  { type: 'scratchpad', name: 'Scratchpad', icon: 'edit', tint: 'orange' },
  { type: 'links', name: 'Links', icon: 'link', tint: 'purple' },
  { type: 'image', name: 'Image', icon: 'image', tint: 'none' },
]

/** A type's entry; a type outside the catalogue shows the grid icon, no tint and its own name. */
export function catalogueEntry(type: string): CatalogueEntry {
  return catalogue.find((e) => e.type === type) ?? { type, name: type, icon: 'grid', tint: 'none' }
}

export const accents = ['green', 'coral', 'rose', 'indigo', 'sky', 'violet', 'amber'] as const
export type Accent = (typeof accents)[number]

/** The card's header icon: its `icon` prop when that names a known icon, else the type's. */
export function headerIcon(widget: DashboardWidget): Component {
  const own = widget.props && Object.prototype.hasOwnProperty.call(widget.props, 'icon') ? widget.props.icon : undefined
  if (typeof own === 'string' && own in icons) return icons[own]!
  return iconFor(catalogueEntry(widget.type).icon)
}

/** The widget's accent, or null for a missing or unknown one. */
export function accentOf(widget: DashboardWidget): Accent | null {
  const a = widget.props && Object.prototype.hasOwnProperty.call(widget.props, 'accent') ? widget.props.accent : undefined
  return (accents as readonly unknown[]).includes(a) ? (a as Accent) : null
}
