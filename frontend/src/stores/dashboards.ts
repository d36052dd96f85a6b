import { defineStore } from 'pinia'
import { ref } from 'vue'
import { App } from '../api/client'
import type { DashboardConnectionInfo, DashboardServiceSpec } from '../api/operations'
import { defaultWizardForm, type WizardForm } from '../dashboards/wizard/spec'

/** The open vault's dashboards: the data connections they can be built from, and the edits that build them. */
export const useDashboardsStore = defineStore('dashboards', () => {
  const connections = ref<DashboardConnectionInfo[]>([])
  /** The live data wizard's choices, kept between openings (the title is cleared on each). */
  const wizardForm = ref<WizardForm>(defaultWizardForm())

  /** Reloads the connections; a failure leaves none, so every service reads as not set up. */
  async function loadConnections(): Promise<DashboardConnectionInfo[]> {
    try {
      connections.value = (await App.DashboardConnections()) ?? []
    } catch {
      connections.value = []
    }
    return connections.value
  }

  /** A whole new dashboard for one service, in the vault's Dashboards folder; its absolute path. */
  function createFromService(spec: DashboardServiceSpec): Promise<string> {
    return App.DashboardCreateFromService({ spec })
  }

  /** Stores one widget block in a dashboard: it replaces the widget with its id, or is added at the end. */
  async function upsertWidget(path: string, block: string): Promise<void> {
    await App.DashboardUpsertWidget(path, block)
  }

  return { connections, wizardForm, loadConnections, createFromService, upsertWidget }
})
