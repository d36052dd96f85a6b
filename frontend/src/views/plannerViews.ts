// The planner views: Home, Tasks, Calendar, Daily Digest, Dashboards and
// Meeting. They are built anew for each docs provider and vault.
import type { Component } from 'vue'
import type { ViewId } from '../lib/views'
import HomeView from './HomeView.vue'
import TasksView from './TasksView.vue'
import CalendarView from './CalendarView.vue'
import DigestView from './DigestView.vue'
import DashboardsView from './DashboardsView.vue'
import MeetingView from './MeetingView.vue'

export const plannerViews: Partial<Record<ViewId, Component>> = {
  home: HomeView,
  tasks: TasksView,
  calendar: CalendarView,
  digest: DigestView,
  dashboards: DashboardsView,
  meeting: MeetingView,
}

/** Views kept alive while hidden, by component name. */
export const keptAlivePlannerViews = ['HomeView', 'TasksView', 'CalendarView', 'DigestView', 'DashboardsView']
