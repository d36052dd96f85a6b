/** The card component of each widget type. */
import type { Component } from 'vue'
import AgendaCard from './AgendaCard.vue'
import ChartCard from './ChartCard.vue'
import ChecklistCard from './ChecklistCard.vue'
import CountdownCard from './CountdownCard.vue'
import GaugeCard from './GaugeCard.vue'
import HabitCard from './HabitCard.vue'
import ImageCard from './ImageCard.vue'
import IntentionsCard from './IntentionsCard.vue'
import LinksCard from './LinksCard.vue'
import ListCard from './ListCard.vue'
import ProgressCard from './ProgressCard.vue'
import ScratchpadCard from './ScratchpadCard.vue'
import StatCard from './StatCard.vue'
import TableCard from './TableCard.vue'
import TasksCard from './TasksCard.vue'
import TextCard from './TextCard.vue'
import TimerCard from './TimerCard.vue'

export const cards: Record<string, Component> = {
  text: TextCard,
  stat: StatCard,
  gauge: GaugeCard,
  chart: ChartCard,
  list: ListCard,
  table: TableCard,
  checklist: ChecklistCard,
  tasks: TasksCard,
  habit: HabitCard,
  progress: ProgressCard,
  countdown: CountdownCard,
  timer: TimerCard,
  agenda: AgendaCard,
  intentions: IntentionsCard,
  scratchpad: ScratchpadCard,
  links: LinksCard,
  image: ImageCard,
}

export function cardFor(type: string): Component | null {
  return Object.prototype.hasOwnProperty.call(cards, type) ? cards[type]! : null
}
