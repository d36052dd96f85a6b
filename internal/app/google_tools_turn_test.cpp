// Assistant turns of the whole application that use the Google Docs and
// Drive tools: the signed-in cluster against the fake Google server, the
// fake model calling the tools, the chat turn's confirmer (the permission
// settings, then the user's consent through the native question).
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/temp_dir.h"
#include "internal/app/aitools/feature.h"
#include "internal/app/app.h"
#include "internal/app/host/test_support.h"
#include "internal/app/llm/tool_executor.h"
#include "internal/app/vault/feature.h"
#include "internal/automation/policy.h"
#include "internal/googleauth/googleauth.h"
#include "internal/llm/client.h"
#include "platform/secret_store.h"
#include "tests/fake_google/fake_google.h"
#include "tests/support/fake_model_server.h"

namespace zz::app {
namespace {

using zz::testing::FakeReply;

class GoogleToolsTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables must point into the temporary directory before the host and the app are built,
    // so that the test does not touch the real user's files. The final 1 makes setenv replace
    // values already set.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      setenv(v, (home_ / v).c_str(), 1);
    }
    ASSERT_TRUE(google_.Start());
    // One row with two cells, each holding a paragraph that ends in a newline, as text runs in
    // Docs do. The read_doc case expects them as "Agenda | Budget", so the newlines must go and
    // the cells must be joined on one line.
    Json table = {
        {"startIndex", 1},
        {"endIndex", 20},
        {"table",
         {{"tableRows",
           Json::array(
               {{{"tableCells",
                  Json::array(
                      {{{"content",
                         Json::array({{{"paragraph",
                                        {{"elements", Json::array({{{"textRun", {{"content", "Agenda\n"}}}}})}}}}})}},
                       {{"content",
                         Json::array(
                             {{{"paragraph",
                                {{"elements", Json::array({{{"textRun", {{"content", "Budget\n"}}}}})}}}}})}}})}}})}}}};
    // d1 appears twice under one id, as a Drive file and as a document with a body, because the
    // tools use both services. n1 is marked as an encrypted note and has "Board" in its name, so
    // that a search for "board" would match it if the mark were ignored.
    ASSERT_TRUE(google_.Seed(
        {{"files",
          {{{"id", "d1"},
            {"name", "Board minutes"},
            {"mimeType", "application/vnd.google-apps.document"},
            {"parents", {"root"}},
            {"modifiedTime", "2026-11-02T09:00:00Z"}},
           {{"id", "n1"},
            {"name", "Board salaries.md"},
            {"mimeType", "text/plain"},
            {"parents", {"root"}},
            {"content", "board"},
            {"appProperties", {{"zarivaEncrypted", "true"}}}}}},
         {"documents", {{{"documentId", "d1"}, {"revisionId", "r1"}, {"body", {{"content", {table}}}}}}}}));
    // The token is saved before the app starts, and the host gets the same store, so the app comes
    // up signed in without a login step.
    auto secrets = std::make_shared<platform::MemorySecretStore>();
    platform::oauth2::Token token;
    token.AccessToken = google_.GrantToken();
    token.TokenType = "Bearer";
    ASSERT_TRUE(googleauth::KeyringTokenStore(secrets).Save(token));
    auto endpoints = googlehttp::Endpoints::Loopback(google_.BaseURL());
    ASSERT_TRUE(endpoints);
    // Dialogs are the scripted ones the tests hold on to, so they can queue answers and look at
    // the questions asked.
    host_ = std::make_shared<Host>(AppPlatform{dialogs_,
                                               std::make_shared<platform::RecordingUrlOpener>(),
                                               std::make_shared<testing::RecordingEvents>(),
                                               {},
                                               {},
                                               secrets,
                                               *endpoints},
                                   AppTimings{});
    app_ = std::make_unique<App>(host_, Replacements{});
    app_->startup(Context::Background());
    app_->markReady();
    // The client talks to the fake model server, whose address is known only at run time.
    client_.BaseURL = model_.BaseURL();
    client_.Model = "tool-model";
  }
  // GoogleTest runs TearDown even when an assertion stopped SetUp, in which case there may be no
  // app to shut down.
  void TearDown() override {
    if (app_) app_->shutdown(Context::Background());
  }

  // One turn in which the model makes one call and then answers.
  llm::ToolTurn turn(const std::string& tool, const Json& args) {
    // Two replies are queued because a turn with a tool takes two requests: the first is answered
    // with the call, the second, which carries the tool's result, with the closing text.
    model_.Script("/v1/chat/completions", {FakeReply::Calls({{"call_1", tool, args}}), FakeReply::Text("Done.")});
    auto* tools = app_->feature<AIToolsFeature>();
    auto& permissions = app_->feature<VaultFeature>()->vault().permissions();
    // The permission settings wrap the consent question, so a tool that is switched off is refused
    // without the user being asked. A refusal is reported as ErrToolCallDenied.
    auto confirm = permissions.permissionsWrapConfirmer(
        [tools](const Context& ctx, std::string_view name, std::string_view a) {
          return tools->consent().ConfirmToolCall(ctx, name, a);
        },
        automation::ErrToolCallDenied);
    // The policy and the executor live only for this turn, so each turn reads the app's tools and
    // permissions afresh.
    automation::PolicyRegistry policy(tools->aiToolRegistry(), std::make_shared<automation::ConfirmerFunc>(confirm));
    PolicyToolExecutor exec(policy);
    return client_.ChatWithTools(Context::Background(), {{"user", "Go", {}, "", ""}}, exec, 500, 0.2);
  }
  // Counts the documents held by the fake server. The seed has one, so a created Doc shows as two.
  std::size_t docs() const { return google_.State().value("documents", Json::array()).size(); }

  // Declared first and therefore destroyed last, after the app and the host that work inside it.
  base::testing::TempDir home_{"zz-google-turn"};
  fake_google::FakeGoogle google_;
  // Not 127.0.0.1, which the client takes for a local model server.
  zz::testing::FakeModelServer model_{"127.0.0.2"};
  llm::LLMClient client_ = llm::NewLLMClient();
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<Host> host_;
  std::unique_ptr<App> app_;
};

TEST_F(GoogleToolsTurn, ReadOnlyToolsAnswerFromGoogleWithoutAsking) {
  // Each case lists text that the tool's answer must contain and text that it must not.
  struct Case {
    std::string tool;
    Json args;
    std::vector<std::string> has, hasNot;
  };
  // The two Drive tools differ on purpose: the search must not reveal the encrypted note by id or
  // name, while the folder listing does show it.
  const std::vector<Case> cases = {
      {"list_docs", Json::object(), {R"("title":"Board minutes")"}, {}},
      {"read_doc", {{"fileId", "d1"}}, {"Agenda | Budget"}, {}},
      {"search_drive_files", {{"query", "board"}}, {R"("id":"d1")"}, {"n1", "salaries"}},
      {"list_drive_folders", Json::object(), {"Board salaries.md", "Board minutes"}, {}},
  };
  for (const auto& c : cases) {
    auto t = turn(c.tool, c.args);
    ASSERT_TRUE(t.reply) << c.tool << ": " << t.reply.error().Message();
    // One event stands for the one scripted call. Checking the count first keeps the access to
    // events[0] within bounds.
    ASSERT_EQ(t.events.size(), 1u) << c.tool;
    EXPECT_EQ(t.events[0].error, "") << c.tool;
    // What the model was sent back as the call's answer.
    const Json messages = model_.Requests("/v1/chat/completions").back().JSON()["messages"];
    // The turn's last request is the one sent after the tool ran, so its final message is the
    // tool's answer as the model sees it.
    const std::string answer = messages.back()["content"].get<std::string>();
    for (const auto& s : c.has) EXPECT_NE(answer.find(s), std::string::npos) << c.tool << ": " << answer;
    for (const auto& s : c.hasNot) EXPECT_EQ(answer.find(s), std::string::npos) << c.tool << ": " << answer;
  }
  // Checked after all the cases: none of the four read-only tools may have raised a question.
  EXPECT_TRUE(dialogs_->Asked().empty());
}

TEST_F(GoogleToolsTurn, CreateDocWaitsForConsentAndTheWritePermission) {
  const Json args = {{"title", "Plan"}, {"initialText", "Steps"}};
  // The answer must be queued before the turn, since the question is asked while the turn runs.
  dialogs_->Queue({"No"});
  auto refused = turn("create_doc", args);
  // A denied call does not fail the turn. The model still gets to reply, and the refusal is found
  // in the event's error.
  ASSERT_TRUE(refused.reply) << refused.reply.error().Message();
  EXPECT_NE(refused.events[0].error.find("denied"), std::string::npos) << refused.events[0].error;
  EXPECT_EQ(dialogs_->Asked(), std::vector<std::string>{"question: Create the Google Doc “Plan”?"});
  // Only the seeded document exists, so the tool did not run before the consent was given.
  EXPECT_EQ(docs(), 1u);

  dialogs_->Queue({"Yes"});
  auto approved = turn("create_doc", args);
  ASSERT_TRUE(approved.reply) << approved.reply.error().Message();
  ASSERT_EQ(approved.events[0].error, "");
  EXPECT_NE(approved.events[0].result.find(R"("title":"Plan")"), std::string::npos) << approved.events[0].result;
  EXPECT_EQ(docs(), 2u);
  // Asked() keeps the questions of earlier turns, so two means one for each attempt.
  EXPECT_EQ(dialogs_->Asked().size(), 2u);

  auto& permissions = app_->feature<VaultFeature>()->vault().permissions();
  // Starts from the current settings and changes one field, so the other permissions keep their
  // values.
  auto settings = permissions.PermissionsGet();
  ASSERT_TRUE(settings);
  settings->googleWriteAllowed = false;
  ASSERT_TRUE(permissions.PermissionsSet(*settings));
  // No answer is queued for this turn. The count of questions staying at two shows that the
  // setting alone refused the call.
  auto off = turn("create_doc", args);
  ASSERT_TRUE(off.reply) << off.reply.error().Message();
  EXPECT_NE(off.events[0].error.find("google workspace write access is turned off"), std::string::npos)
      << off.events[0].error;
  EXPECT_EQ(dialogs_->Asked().size(), 2u) << "refused before any question";
  EXPECT_EQ(docs(), 2u);
}

}  // namespace
}  // namespace zz::app
