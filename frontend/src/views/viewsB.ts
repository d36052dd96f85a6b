// The views with a layout of their own: Automations & Sync, Zedizedus,
// Templates, Tags and Account. Views missing here show their catalog panels.
import type { Component } from 'vue'
import type { ViewId } from '../lib/views'
import ZedizedusByProvider from './files/ZedizedusByProvider.vue'
import TemplatesView from './TemplatesView.vue'
import TagsView from './TagsView.vue'
import SyncHubView from './SyncHubView.vue'
import AccountView from './AccountView.vue'

export const viewsB: Partial<Record<ViewId, Component>> = {
  zedizedus: ZedizedusByProvider,
  templates: TemplatesView,
  tags: TagsView,
  sync: SyncHubView,
  account: AccountView,
}
