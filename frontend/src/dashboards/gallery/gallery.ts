/**
 * What the dashboards list and its new-dashboard panel show: the tiles'
 * icons and tints, the template filter, the live-data tiles' statuses, the
 * ideas for the assistant and the request it is sent, and the switcher's
 * keyboard steps.
 */
import type { Component } from 'vue'
import { BookOpen, CalendarRange, Folder, Rocket, Tag, Wallet } from 'lucide-vue-next'
import type { DashboardConnectionInfo, DashboardSuggestion, DashboardTemplate } from '../../api/dashboards'
import { iconFor, type Tint } from '../catalogue'
import { connectionLook } from '../wizard/services'
import { formatDate } from '../../lib/dates'

/** The icons of the list beside those of the cards. */
const galleryIcons: Record<string, Component> = {
  'book-open': BookOpen,
  'calendar-range': CalendarRange,
  folder: Folder,
  rocket: Rocket,
  tag: Tag,
  wallet: Wallet,
}

/** An icon name of a tile, a suggestion or an idea, to the icon set; unknown names show the grid. */
export function galleryIcon(name: string): Component {
  return galleryIcons[name] ?? iconFor(name)
}

const titleRules: [RegExp, string][] = [
  [/morning|today|daily|brief|digest/, 'sunrise'],
  [/evening|night|wind/, 'moon'],
  [/week|review|plan/, 'calendar-range'],
  [/metric|observ|telemetr|monitor|analytic|uptime/, 'activity'],
  [/habit|health|fitness|run/, 'flame'],
  [/project|work|sprint|launch/, 'rocket'],
  [/read|book|learn|research/, 'book-open'],
  [/money|finance|budget|trading/, 'wallet'],
  [/task|todo|focus|productiv/, 'check-square'],
]

/** A dashboard tile's icon by its title: the first rule whose words it contains, ignoring case. */
export function titleIcon(title: string): string {
  const t = title.toLowerCase()
  return titleRules.find(([re]) => re.test(t))?.[1] ?? 'bar-chart'
}

const tints: readonly Tint[] = ['green', 'blue', 'purple', 'orange']

/** The tint of the dashboard tile at a position of the list. */
export function tileTint(index: number): Tint {
  return tints[((index % tints.length) + tints.length) % tints.length]!
}

const templateIcons: Record<string, string> = {
  'daily-digest': 'sunrise',
  'daily-brief': 'sunrise',
  'metrics-observability': 'activity',
  projects: 'rocket',
  productivity: 'check-square',
  'habits-and-health': 'flame',
  reading: 'book-open',
  'knowledge-hub': 'notes',
  'google-workspace-today': 'calendar',
  'apple-reminders-focus': 'bell',
  'tech-and-research-pulse': 'rss',
}

export function templateIcon(id: string): string {
  return Object.prototype.hasOwnProperty.call(templateIcons, id) ? templateIcons[id]! : 'bar-chart'
}

export function templateTint(t: Pick<DashboardTemplate, 'category'>): Tint {
  return t.category === 'service' ? 'blue' : 'green'
}

const serviceTags: Record<string, string> = {
  vault: 'Vault',
  'vault.metrics': 'Metrics',
  health: 'Health',
  reminders: 'Reminders',
  'web-clipper': 'Web Clipper',
  'google.calendar': 'Calendar',
  'google.tasks': 'Tasks',
  'google.sheets': 'Sheets',
  'apple.reminders': 'Apple Reminders',
  'web.rss': 'RSS',
}

/** A template's service id as its tag reads; an id outside the table shows as it is. */
export function serviceTag(id: string): string {
  return Object.prototype.hasOwnProperty.call(serviceTags, id) ? serviceTags[id]! : id
}

export type TemplateCategory = 'all' | 'knowledge' | 'service'
export const templateCategories: { id: TemplateCategory; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'knowledge', label: 'Knowledge' },
  { id: 'service', label: 'Services' },
]

/** The templates of a category whose title or description contains the filter text, ignoring case. */
export function filterTemplates(templates: readonly DashboardTemplate[], category: TemplateCategory, filter: string): DashboardTemplate[] {
  const needle = filter.trim().toLowerCase()
  return templates.filter(
    (t) =>
      (category === 'all' || t.category === category) &&
      (!needle || t.title.toLowerCase().includes(needle) || t.description.toLowerCase().includes(needle)),
  )
}

export function widgetCount(n: number): string {
  return `${n} ${n === 1 ? 'widget' : 'widgets'}`
}

export const intro = 'Your notes, tasks and connected services at a glance.'

/** The list page's subtitle: the count of dashboards before the sentence, once there is one. */
export function subtitle(count: number): string {
  return count > 0 ? `${count} ${count === 1 ? 'dashboard' : 'dashboards'} · ${intro}` : intro
}

/** "Updated Mar 3, 2026" from a dashboard's modified time; '' when it does not parse. */
export function updatedText(modified: string): string {
  const t = new Date(modified)
  if (!modified || Number.isNaN(t.getTime())) return ''
  return `Updated ${formatDate(t)}`
}

/** The file name of a dashboard's path, for its tile's tooltip. */
export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path
}

export const descriptionLimit = 300

/** A description typed into the assistant bar, made safe to quote inside the request. */
export function cleanDescription(text: string): string {
  return text
    .replace(/[\r\n\t]/g, ' ')
    .replace(/`/g, "'")
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, descriptionLimit)
    .replace(/"/g, "'")
}

/** The request the assistant gets for a described dashboard. */
export function buildRequest(description: string): string {
  return [
    `Build me a dashboard: "${cleanDescription(description)}".`,
    'Use the propose_dashboard tool so I can review it before it is saved.',
    'Use my notes, checklists, tags and connected services (Google Calendar, Google Tasks, Apple Reminders) where they fit,',
    'and start from the closest template of list_dashboard_templates.',
    'Keep it to at most 8 widgets with the most important number top left, use plain titles, and never use emojis.',
  ].join(' ')
}

export interface Idea {
  id: string
  title: string
  description: string
  icon: string
  prompt: string
}

function ideaPrompt(name: string, widgets: string): string {
  return `Build me a dashboard called "${name}" using propose_dashboard, with ${widgets}. Keep it to at most 8 widgets with the most important number top left, use plain titles, and never use emojis.`
}

export const builtInIdeas: readonly Idea[] = [
  {
    id: 'habit-tracker',
    title: 'Build a habit tracker',
    description: 'Track daily habits, streaks, and weekly completion trends from your notes.',
    icon: 'flame',
    prompt: ideaPrompt('Habit tracker', 'a habit tracker of my daily habits from my notes, their current streaks, and a chart of weekly completion'),
  },
  {
    id: 'weekly-review',
    title: 'Build a weekly review dashboard',
    description: 'Review modified notes, completed checklists, upcoming reminders, and focus timer.',
    icon: 'calendar-range',
    prompt: ideaPrompt('Weekly review', 'the notes modified this week, the checklist items completed this week, my upcoming reminders, and a focus timer'),
  },
  {
    id: 'project-status',
    title: 'Build a project status board',
    description: 'Group project notes by status, surface overdue tasks, and track milestones.',
    icon: 'rocket',
    prompt: ideaPrompt('Project status', 'my project notes grouped by status, the overdue tasks, and the upcoming milestones'),
  },
]

/** The ideas of the new-dashboard panel: the vault's suggestions, or the built-in ones when there are none. */
export function ideas(suggestions: readonly DashboardSuggestion[]): readonly Idea[] {
  return suggestions.length ? suggestions : builtInIdeas
}

/** A live-data tile's status line. */
export function connectionStatus(c: DashboardConnectionInfo): string {
  if (c.connected) return c.id === 'vault.knowledge' ? 'Ready' : 'Connected'
  if (!c.available) return 'Unavailable'
  if (c.id === 'web-clipper' || c.id === 'web.rss') return 'Off'
  return 'Set up'
}

/** A live-data tile's icon, tint and label: the wizard's for its id, else the row's own label. */
export function connectionTile(c: DashboardConnectionInfo): { icon: string; tint: Tint; label: string } {
  const look = connectionLook(c.id)
  return look.label === c.id ? { ...look, label: c.label || c.id } : look
}

/** The tab a key moves to from `index` of `count` tabs; null for a key that does not move. */
export function tabStep(key: string, index: number, count: number): number | null {
  if (count < 1) return null
  switch (key) {
    case 'ArrowLeft':
      return Math.max(index - 1, 0)
    case 'ArrowRight':
      return Math.min(index + 1, count - 1)
    case 'Home':
      return 0
    case 'End':
      return count - 1
    default:
      return null
  }
}
