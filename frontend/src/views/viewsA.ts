// The views with a layout of their own: Home, Tasks, Calendar, Daily Digest,
// Dashboards and Meeting.
import type { Component } from 'vue'
import type { ViewId } from '../lib/views'
import HomeView from './HomeView.vue'
import TasksView from './TasksView.vue'
import CalendarView from './CalendarView.vue'
import DigestView from './DigestView.vue'
import DashboardsView from './DashboardsView.vue'
import MeetingView from './MeetingView.vue'

export const viewsA: Partial<Record<ViewId, Component>> = {
  home: HomeView,
  tasks: TasksView,
  calendar: CalendarView,
  digest: DigestView,
  dashboards: DashboardsView,
  meeting: MeetingView,
}

/** Views kept alive while hidden, by component name. */
export const keptAliveA = ['HomeView', 'TasksView', 'CalendarView', 'DigestView', 'DashboardsView']
