/**
 * Words a user reads for the names dashboards are written in: widget props
 * and source keys in the widget editor, source kinds, and row fields such as
 * the health metrics in table headers. The raw name stays in the tooltip.
 */

/** The health model's metric labels and the other fields of a health row. */
const healthLabels: Record<string, string> = {
  steps: 'Steps',
  active_kcal: 'Active energy (kcal)',
  exercise_min: 'Exercise (min)',
  workout_count: 'Workouts',
  sleep_hours: 'Sleep (h)',
  sleep_deep_min: 'Deep sleep (min)',
  sleep_rem_min: 'REM sleep (min)',
  sleep_light_min: 'Light sleep (min)',
  sleep_awake_min: 'Awake (min)',
  sleep_in_bed_min: 'In bed (min)',
  resting_hr_bpm: 'Resting heart rate (bpm)',
  hrv_ms: 'HRV (ms)',
  weight_kg: 'Weight (kg)',
  water_ml: 'Water (mL)',
  mindful_min: 'Mindful (min)',
  workouts: 'Workouts',
}

/** Schema names whose words alone would not say what they are. */
const keyLabels: Record<string, string> = {
  query: 'Search',
  range: 'Time range',
  metrics: 'Health metrics',
  include: 'Also include',
  spreadsheetId: 'Spreadsheet',
  url: 'Web address',
  due: 'Due items only',
  limit: 'Most items',
  markdown: 'Text',
  min: 'Minimum',
  max: 'Maximum',
  warnAt: 'Warning at',
  critAt: 'Critical at',
  invertThresholds: 'Warn below the thresholds',
  delta: 'Show the change',
  deltaBase: 'Compare with',
  deltaGood: 'Good direction',
  reduce: 'Combine values',
  xField: 'Label field',
  yField: 'Value field',
  showLegend: 'Show the summary',
  showGrid: 'Show grid lines',
  threshold: 'Reference line',
  work: 'Work (minutes)',
  break: 'Break (minutes)',
  accent: 'Accent colour',
  ...healthLabels,
}

const kindLabels: Record<string, string> = {
  inline: 'Rows written in the widget',
  'vault.notes': 'Notes',
  'vault.fields': 'A note field over time',
  'vault.checklist': 'Checklist items',
  'daily.note': 'Daily note section',
  'agenda.today': "Today's agenda",
  'vault.tags': 'Tags',
  'vault.metrics': 'Vault metrics',
  reminders: 'Reminders',
  'health.daily': 'Daily health',
  'google.tasks': 'Google Tasks',
  'google.calendar': 'Google Calendar',
  'google.sheets': 'Google Sheets',
  'apple.reminders': 'Apple Reminders',
  'web.json': 'Web data (JSON)',
  'web.csv': 'Web table (CSV)',
  'web.rss': 'News feed (RSS or Atom)',
}

/** "dateField" and "date_field" read "Date field". */
function words(name: string): string {
  const text = name
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/[_.-]+/g, ' ')
    .trim()
    .toLowerCase()
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : name
}

/** The label of a prop, source key or row field. */
export function keyLabel(name: string): string {
  return keyLabels[name] ?? words(name)
}

/** The header of a row field in a table: "active_kcal" reads "Active energy (kcal)". */
export function columnLabel(name: string): string {
  return healthLabels[name] ?? words(name)
}

/** The label of a source kind. */
export function kindLabel(kind: string): string {
  return kindLabels[kind] ?? words(kind)
}
