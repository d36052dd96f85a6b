// The Tasks view with a task synced from the Todoist fake (window_shot.sh --todoist).
const app = shot.app
const config = JSON.parse(await app.IntegrationsGet())
config.taskSync = { ...(config.taskSync || {}), enabled: true }
await app.IntegrationsSet(JSON.stringify(config))
const plan = await app.TaskSyncConnectTodoistToken('shot-token')
await app.TaskSyncConfirmConnection(JSON.stringify({
  connectionId: plan.connectionId, provider: plan.provider, accountLabel: plan.accountLabel,
  remoteListId: plan.remoteListId, remoteListTitle: plan.remoteListTitle, syncNoteChecklists: false,
}))
await shot.click('[data-testid="nav-tasks"]')
await shot.waitFor('[aria-label="Synced tasks"] li')
await shot.sleep(600)
await shot.ready()
