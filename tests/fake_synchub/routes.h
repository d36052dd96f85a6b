#pragma once
// The fake's answers for each connector's service, with the services' wire
// shapes, added when the fake is made.

namespace zz::fake_synchub {

class FakeSyncHub;

// Jira Cloud on every <site>.atlassian.net host. State "jira":
//   accounts  [{email, apiToken, displayName, emailAddress?}]: who may sign
//             in with basic authentication (emailAddress, when present, is
//             what /myself answers; else email)
//   projects  [{id, key, name}]
//   issues    [{id, key, fields: {summary, updated, status: {name,
//             statusCategory: {key}}}}], answered as they are; a search
//             whose JQL begins with project = "KEY" gets those whose key
//             begins with KEY-.
void AddJiraRoutes(FakeSyncHub& fake);

// monday.com's GraphQL endpoint, POST /v2 on api.monday.com. State
// "monday": {token, me: {name, email}, boards: [{id, name, items: [{id,
// name, state, column_values: [{text}]}]}]}. The Authorization header must
// be the bare token; the me, boards and items_page queries are answered.
void AddMondayRoutes(FakeSyncHub& fake);

}  // namespace zz::fake_synchub
