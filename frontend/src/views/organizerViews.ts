// The views that organise the vault and its connections: Automations & Sync,
// Zedizedus, Templates, Tags and Account. A view that is neither here nor a
// planner view shows its catalog panels.
import type { Component } from 'vue'
import type { ViewId } from '../lib/views'
import ZedizedusByProvider from './files/ZedizedusByProvider.vue'
import TemplatesView from './TemplatesView.vue'
import TagsView from './TagsView.vue'
import SyncHubView from './SyncHubView.vue'
import AccountView from './AccountView.vue'

export const organizerViews: Partial<Record<ViewId, Component>> = {
  zedizedus: ZedizedusByProvider,
  templates: TemplatesView,
  tags: TagsView,
  sync: SyncHubView,
  account: AccountView,
}
