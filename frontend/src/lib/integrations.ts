import { App } from '../api/client'
import type { IntegrationsConfig } from '../api/operations'

/** The integration switches; the back end keeps and answers them as JSON text. */
export async function loadIntegrations(): Promise<IntegrationsConfig> {
  return JSON.parse(await App.IntegrationsGet()) as IntegrationsConfig
}

/** Saves the switches and answers them as the back end stored them. */
export async function saveIntegrations(config: IntegrationsConfig): Promise<IntegrationsConfig> {
  return JSON.parse(await App.IntegrationsSet(JSON.stringify(config))) as IntegrationsConfig
}
