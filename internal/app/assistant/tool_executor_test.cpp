#include "internal/app/assistant/tool_executor.h"

#include <gtest/gtest.h>

#include "internal/llm/client.h"
#include "tests/support/fake_model_server.h"

namespace zz::app {
namespace {

using zz::testing::FakeModelServer;
using zz::testing::FakeReply;

// A turn of the model's tool loop through a chat turn's policy: the
// read-only tool runs at once, the changing one only after the confirmer,
// and a refusal reaches the model as the call's error while the turn goes on.
TEST(PolicyToolExecutor, RunsATurnThroughThePolicy) {
  auto registry = std::make_shared<aitools::Registry>();
  std::vector<std::string> ran;
  registry->Register({"read_note", "Reads a note", R"({"type":"object"})",
                      [&](const Context&, std::string_view) -> Result<std::string> {
                        ran.push_back("read_note");
                        return std::string("the note");
                      },
                      true});
  registry->Register({"delete_note", "Deletes a note", R"({"type":"object"})",
                      [&](const Context&, std::string_view) -> Result<std::string> {
                        ran.push_back("delete_note");
                        return std::string("deleted");
                      },
                      false});
  std::vector<std::string> asked;
  auto confirmer = std::make_shared<automation::ConfirmerFunc>(
      [&](const Context&, std::string_view tool, std::string_view args) -> Result<bool> {
        asked.push_back(std::string(tool) + " " + std::string(args));
        return false;
      });
  automation::PolicyRegistry policy(registry, confirmer);
  PolicyToolExecutor exec(policy);
  EXPECT_EQ(exec.Len(), 2u);

  FakeModelServer model("127.0.0.2");
  model.Script(
      "/v1/chat/completions",
      {FakeReply::Calls({{"c1", "read_note", Json{{"path", "a.md"}}}, {"c2", "delete_note", Json{{"path", "a.md"}}}}),
       FakeReply::Text("Kept it.")});
  llm::LLMClient c = llm::NewLLMClient();
  c.BaseURL = model.BaseURL();
  llm::ChatMessage ask;
  ask.Role = "user";
  ask.Content = "tidy up";
  llm::ToolTurn turn = c.ChatWithTools(Context::Background(), {ask}, exec, 200, 0.2);
  ASSERT_TRUE(turn.reply) << turn.reply.error().Message();
  EXPECT_EQ(*turn.reply, "Kept it.");
  EXPECT_EQ(ran, std::vector<std::string>{"read_note"});
  EXPECT_EQ(asked, std::vector<std::string>{R"(delete_note {"path":"a.md"})"});
  ASSERT_EQ(turn.events.size(), 2u);
  EXPECT_EQ(turn.events[0].result, "the note");
  EXPECT_EQ(turn.events[1].error, R"(tool call denied by the user: "delete_note")");

  // Both tools were offered; the refusal went back to the model framed.
  auto requests = model.Requests("/v1/chat/completions");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].JSON()["tools"].size(), 2u);
  const Json last = requests[1].JSON()["messages"].back();
  EXPECT_EQ(last["role"], "tool");
  EXPECT_EQ(last["tool_call_id"], "c2");
  EXPECT_NE(last["content"].get<std::string>().find("Error: tool call denied by the user"), std::string::npos);
}

}  // namespace
}  // namespace zz::app
