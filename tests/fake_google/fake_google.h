#pragma once
// A loopback fake of the Google APIs the clients use, so that no test ever
// reaches Google. It speaks the production paths under one
// http://127.0.0.1:PORT base (googlehttp::Endpoints::Loopback), plays the
// consenting browser of the OAuth flow, keeps every resource in memory, can
// be scripted to fail, and logs every request it got.
//
// Control routes under /__fake/ (reset, seed, script, requests, state) as
// tests/support/fake_frame.h gives them; the state is the one below, as
// the API routes changed it.
//
// The state (every key optional):
//   "oauth": {"clientId", "clientSecret", "consentError", "accessTokenLifetimeSec", "scope"}
//   "accessTokens": [text]   bearer tokens accepted without a sign-in
//   "user": {"id", "email", "name", ...}          (/oauth2/v2/userinfo; the
//            e-mail also goes into the ID token of a grant that has "openid")
//   "taskLists": [{"id", "title", "tasks": [task]}]
//   "calendars": [{"id", "summary", "primary", "events": [event]}]
//   "connections", "otherContacts": [person]
//   "spreadsheets": [{"spreadsheetId", "properties", "sheets": [{"properties", "values": [[cell]]}]}]
//   "presentations": [presentation]
//   "conferenceRecords": [{"name", "meetingCode", "transcripts": [{"name", "entries": [entry]}],
//                          "participants": [participant]}]
//   "documents": [Docs resource]; "batchUpdates": the batches received, in order.
//            A batch changes the stored resource as Docs would (insertText,
//            deleteContentRange, insertTable, insertInlineImage, the named
//            range, paragraph style, text style and bullet requests, in any
//            tab and segment; default headers and footers; adding, renaming
//            and deleting tabs); any other kind, or an invalid index, refuses
//            the whole batch with 400, and so does an image by the Drive
//            link of a file of the fake without an "anyone" permission
//            (Docs fetches it as anyone would). Reads honour "fields", and a Doc's
//            text/plain export is its first tab's text.
//   "files": [Drive file, plus "content" (text) or "contentBase64" or
//             "contentLength" (that many bytes "abc…z" made up as they are
//             downloaded), and
//             "exports": {mimeType: text}; "permissions", "comments" inline;
//             'me' in owners holds for a file without "owners" or with an
//             owner {"me": true}]
//   "drives": [drive]; "changes": the change log
//   "healthRollups": {dataType: [roll-up point]}  (Health daily roll-ups,
//            by the date of each point's civilStartTime, paged by pageSize)
//   "healthSleep": [{"sleep": session}]  (filtered by the session's
//            interval.civilEndTime date; the filter must be the API's form)
// POST /revoke forgets an access or refresh token the fake issued; any other
// token gets 400 invalid_token.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "tests/support/fake_frame.h"

namespace zz::fake_google {

// A scripted answer (tests/support/fake_frame.h).
using Rule = testing::Rule;
inline Result<Rule> RuleFromJson(const Json& j) { return testing::RuleFromJson(j, "fake google"); }

struct Impl;

class FakeGoogle {
 public:
  // port 0 picks a free one. The control token is random.
  explicit FakeGoogle(int port = 0);
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  // Binds 127.0.0.1 (a taken port is an error) and serves on a thread.
  Result<> Start();
  void Stop();

  int Port() const;
  std::string BaseURL() const;  // "http://127.0.0.1:PORT"
  const std::string& Token() const;

  // The control routes, for tests in this process.
  void Reset();
  Result<> Seed(const Json& state);
  void Script(Rule rule);
  Json Requests() const;
  Json State() const;
  // A bearer token the API routes accept (as after a sign-in).
  std::string GrantToken();
  // How many connections the log's requests came on.
  std::size_t Connections() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zz::fake_google
