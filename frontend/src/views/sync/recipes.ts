/** The Recipes tab: the kinds it suggests, and the form a recipe is edited in. */
import type { Recipe } from '../../api/operations'

/** The kinds the guided setup's preset recipes use; any `namespace.operation` may be typed. */
export const triggerKinds = ['reminders.itemAdded', 'jira.issueAssigned', 'monday.itemCreated', 'health.sleepRollup'] as const
export const actionKinds = ['notes.append', 'notes.appendDaily', 'tasks.upsert'] as const

export interface RecipeForm {
  id: string
  name: string
  enabled: boolean
  triggerKind: string
  actionKind: string
  /** The action's parameters, one row each. */
  params: { key: string; value: string }[]
  scope: 'device_local' | 'pinned_device'
  /** The stored recipe being edited, so the fields the form does not show are kept. */
  base?: Recipe
}

export function emptyForm(): RecipeForm {
  return { id: '', name: '', enabled: true, triggerKind: '', actionKind: '', params: [{ key: '', value: '' }], scope: 'device_local' }
}

export function formOf(r: Recipe): RecipeForm {
  const params = Object.entries(r.action.params ?? {}).map(([key, value]) => ({ key, value }))
  return {
    id: r.id, name: r.name, enabled: r.enabled, triggerKind: r.trigger.kind, actionKind: r.action.kind,
    params: params.length ? params : [{ key: '', value: '' }],
    scope: r.runnerScope === 'pinned_device' ? 'pinned_device' : 'device_local',
    base: r,
  }
}

/** The recipe to save: rows with a blank name are dropped; switching the scope drops the old runner. */
export function recipeOf(f: RecipeForm): Recipe {
  const params: Record<string, string> = {}
  for (const row of f.params) if (row.key.trim()) params[row.key.trim()] = row.value
  const base = f.base && f.base.runnerScope === f.scope ? f.base : undefined
  return {
    ...(base ?? {}),
    id: f.id,
    name: f.name,
    enabled: f.enabled,
    runnerScope: f.scope,
    trigger: { ...(f.base?.trigger ?? {}), kind: f.triggerKind.trim() },
    action: { ...(f.base?.action ?? {}), kind: f.actionKind.trim(), params },
  }
}

/** "calendar.eventEnded → notes.append" */
export function stepsLine(r: Recipe): string {
  return `${r.trigger.kind} → ${r.action.kind}`
}
