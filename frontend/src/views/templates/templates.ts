/**
 * Note templates: the built-in gallery, the user's own templates (notes in
 * the vault's "Templates" folder), search over both and the recently used
 * list kept in browser storage.
 */
import { readJson, writeJson } from '../../lib/storage'

export interface Template {
  /** "gallery:<id>" or "mine:<path>". */
  key: string
  title: string
  description: string
  content: string
}

export const templatesFolder = 'Templates'
export const recentKey = 'zedizedu-templates-recent'
export const recentCap = 6
export const recentKeyMax = 1024

export interface RecentTemplate {
  key: string
  title: string
  usedAt: number
}

function gallery(id: string, title: string, description: string, content: string): Template {
  return { key: `gallery:${id}`, title, description, content }
}

export const galleryTemplates: readonly Template[] = [
  gallery('meeting', 'Meeting notes', 'Attendees, agenda, decisions and action items.', '# Meeting notes\n\n**Date:** \n**Attendees:** \n\n## Agenda\n\n- \n\n## Decisions\n\n- \n\n## Action items\n\n- [ ] \n'),
  gallery('daily', 'Daily journal', 'Priorities, notes and a short reflection for the day.', '# Daily journal\n\n## Top priorities\n\n- [ ] \n- [ ] \n- [ ] \n\n## Notes\n\n\n## Reflection\n\nWhat went well? What could be better?\n'),
  gallery('project', 'Project plan', 'Goal, scope, milestones and risks of a project.', '# Project plan\n\n## Goal\n\n\n## Scope\n\n- In: \n- Out: \n\n## Milestones\n\n| Milestone | Date | Owner |\n| --- | --- | --- |\n|  |  |  |\n\n## Risks\n\n- \n'),
  gallery('weekly', 'Weekly review', 'Look back on the week and plan the next one.', '# Weekly review\n\n## Wins\n\n- \n\n## What got in the way\n\n- \n\n## Next week\n\n- [ ] \n'),
  gallery('book', 'Book notes', 'Summary, key ideas and quotes from a book.', '# Book notes\n\n**Title:** \n**Author:** \n\n## Summary\n\n\n## Key ideas\n\n- \n\n## Quotes\n\n> \n'),
  gallery('decision', 'Decision record', 'Context, options and the decision taken, with its reasons.', '# Decision record\n\n## Context\n\n\n## Options\n\n1. \n2. \n\n## Decision\n\n\n## Consequences\n\n- \n'),
]

/** True when every word of the query is in the template's title, description or content (any case). */
export function matchesTemplate(t: Template, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean)
  if (!words.length) return true
  const text = `${t.title}\n${t.description}\n${t.content}`.toLowerCase()
  return words.every((w) => text.includes(w))
}

/** The template's title as a note name: characters a file name cannot hold removed. */
export function noteNameFor(title: string): string {
  const cleaned = title.replace(/[/\\:*?"<>|]/g, ' ').replace(/\s+/g, ' ').trim().replace(/^\.+/, '')
  return cleaned || 'Untitled'
}

/** "<stem>.md", else "<stem> 2.md", … : the first name not taken. */
export function freeNoteName(stem: string, taken: Iterable<string>): string {
  const names = new Set(taken)
  if (!names.has(`${stem}.md`)) return `${stem}.md`
  for (let n = 2; ; n++) if (!names.has(`${stem} ${n}.md`)) return `${stem} ${n}.md`
}

function isRecentList(v: unknown): v is RecentTemplate[] {
  return (
    Array.isArray(v) &&
    v.every((r) => r && typeof r === 'object' && typeof r.key === 'string' && typeof r.title === 'string' && typeof r.usedAt === 'number')
  )
}

function validKey(key: string): boolean {
  return (key.startsWith('gallery:') || key.startsWith('mine:')) && key.length <= recentKeyMax
}

export function readRecent(): RecentTemplate[] {
  return readJson(recentKey, isRecentList, [])
    .filter((r) => validKey(r.key))
    .slice(0, recentCap)
}

/** The list with `t` first, used at `now`; a key that cannot be kept leaves the list as it is. */
export function withRecent(list: readonly RecentTemplate[], t: Pick<Template, 'key' | 'title'>, now: number): RecentTemplate[] {
  if (!validKey(t.key)) return [...list]
  return [{ key: t.key, title: t.title, usedAt: now }, ...list.filter((r) => r.key !== t.key)].slice(0, recentCap)
}

export function rememberUse(t: Pick<Template, 'key' | 'title'>, now = Date.now()): RecentTemplate[] {
  const list = withRecent(readRecent(), t, now)
  writeJson(recentKey, list)
  return list
}

/** The recent list's entries that still name a template, newest first. */
export function recentTemplates(recent: readonly RecentTemplate[], all: readonly Template[]): Template[] {
  const byKey = new Map(all.map((t) => [t.key, t]))
  return recent.flatMap((r) => byKey.get(r.key) ?? [])
}

/** A few words of the template's text for its card: the lines after its title, Markdown marks removed. */
export function previewText(content: string, max = 140): string {
  const lines = content.split('\n')
  if (/^#\s/.test(lines[0] ?? '')) lines.shift()
  const text = lines
    .map((l) => l.replace(/^\s*(#+|[-*>]|\d+\.|\|)\s*/, '').replace(/\[[ x]\]\s*/g, '').replace(/[*_`|]/g, '').trim())
    .filter((l) => l && !/^[-\s]+$/.test(l))
    .join(' · ')
  return text.length > max ? `${text.slice(0, max - 1).trimEnd()}…` : text
}

/** A note of the Templates folder as a template; its title is the file name. */
export function ownTemplate(path: string, content: string): Template {
  const name = path.slice(path.lastIndexOf('/') + 1)
  return { key: `mine:${path}`, title: name.replace(/\.md$/, ''), description: '', content }
}
