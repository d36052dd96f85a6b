/*
 * Checks each way a tool call can end under PolicyRegistry: run, refused, unknown, or failed in
 * the tool or in the confirmer. The Execute test is a table; each row builds a fresh confirmer,
 * log capture and policy, makes one call, then compares the result, the questions the confirmer
 * got and what was logged. A second test covers List and Len.
 */
#include "internal/automation/policy.h"

#include <gtest/gtest.h>

#include "internal/automation/test_support.h"

namespace zz::automation {
namespace {

using applog::Level;
using testing::LogCapture;

aitools::Tool tool(std::string name, bool readOnly,
                   std::function<Result<std::string>(const Context&, std::string_view)> exec) {
  aitools::Tool t;
  t.Name = std::move(name);
  t.ReadOnly = readOnly;
  t.Execute = std::move(exec);
  return t;
}

// One tool for each path through Execute: read-only, destructive, failing by itself, and without
// an executor. The first two echo their arguments, which shows that these arrive unaltered.
std::shared_ptr<const aitools::Registry> tools() {
  auto r = std::make_shared<aitools::Registry>();
  r->Register(tool("read", true, [](const Context&, std::string_view args) -> Result<std::string> {
    return "read " + std::string(args);
  }));
  r->Register(tool("write", false, [](const Context&, std::string_view args) -> Result<std::string> {
    return "wrote " + std::string(args);
  }));
  r->Register(tool("broken", true,
                   [](const Context&, std::string_view) -> Result<std::string> { return Errorf("tool broke"); }));
  // A null function converts to an empty std::function, which is what Execute tests for.
  r->Register(tool("noexec", true, nullptr));
  return r;
}

// Wraps the sentinel under a text of its own, so the row using it can tell an error passed through
// from one Execute built itself.
const Error kTimedOut = Error(ErrToolCallDenied).WrapAs("tool call denied by the user: confirmation timed out");

TEST(PolicyRegistry, Execute) {
  // kNone builds no confirmer at all. kFails answers with an ordinary error, kDenies with one that
  // wraps ErrToolCallDenied.
  enum Confirm { kNone, kYes, kNo, kFails, kDenies };
  struct Case {
    const char* name;
    bool registry;
    Confirm confirm;
    std::string tool;
    std::string want;  // the result, or the error's text
    // isDenied counts only for errors; asked says whether the confirmer must have been consulted.
    bool isError, isDenied, asked;
  };
  const Case cases[] = {
      {"read-only without a confirmer", true, kNone, "read", "read {\"q\":1}", false, false, false},
      {"read-only is never confirmed", true, kNo, "read", "read {\"q\":1}", false, false, false},
      {"destructive, confirmed", true, kYes, "write", "wrote {\"q\":1}", false, false, true},
      {"destructive, refused", true, kNo, "write", "tool call denied by the user: \"write\"", true, true, true},
      {"confirmer fails", true, kFails, "write",
       "confirmation failed for \"write\" (treated as denial): tool call denied by the user", true, true, true},
      {"confirmer refuses with its own error", true, kDenies, "write",
       "tool call denied by the user: confirmation timed out", true, true, true},
      {"destructive without a confirmer", true, kNone, "write",
       "tool call denied by the user: \"write\" is a destructive tool and no confirmation channel "
       "is available",
       true, true, false},
      {"unknown tool", true, kYes, "no\"such", "unknown tool \"no\\\"such\"", true, false, false},
      {"no executor", true, kYes, "noexec", "tool call denied by the user: tool \"noexec\" has no executor", true, true,
       false},
      {"no registry", false, kYes, "read", "tool call denied by the user: no tool registry available", true, true,
       false},
      {"the tool's own failure", true, kYes, "broken", "tool broke", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    std::shared_ptr<Confirmer> confirmer;
    if (c.confirm != kNone) {
      confirmer = std::make_shared<ConfirmerFunc>(
          [&, confirm = c.confirm](const Context&, std::string_view name, std::string_view args) -> Result<bool> {
            // Recorded before the answer is chosen, so a confirmer that fails still counts as
            // asked.
            asked.push_back(std::string(name) + " " + std::string(args));
            switch (confirm) {
              case kFails: return Errorf("window went away");
              case kDenies: return kTimedOut;
              // Reached by kYes and kNo; kNone never gets a confirmer.
              default: return confirm == kYes;
            }
          });
    }
    LogCapture logs;
    PolicyRegistry policy(c.registry ? tools() : nullptr, confirmer, logs.log);
    Result<std::string> got = policy.Execute(Context::Background(), c.tool, R"({"q":1})");
    // Fatal on a mismatch, because the branches below read either the value or the error according
    // to what got holds.
    ASSERT_EQ(!got, c.isError);
    if (got) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
      EXPECT_EQ(got.error().Is(ErrToolCallDenied), c.isDenied);
    }
    // Compares the whole list, so asking twice fails as surely as not asking when a question was
    // due.
    EXPECT_EQ(asked, c.asked ? std::vector<std::string>{c.tool + R"( {"q":1})"} : std::vector<std::string>{});
    // A confirmer's own refusal is logged as well: Execute writes the log line before it looks at
    // the kind of error.
    const bool errorLogged = c.confirm == kFails || c.confirm == kDenies;
    if (c.asked && errorLogged) {
      const std::string err = c.confirm == kFails ? "window went away" : kTimedOut.Message();
      EXPECT_TRUE(
          logs.Has(Level::kError, "tool confirmation error (treated as denial)", {{"tool", c.tool}, {"err", err}}));
    } else {
      // A plain no, a missing confirmer and a tool's own failure must leave the log empty.
      EXPECT_EQ(logs.Text(), "");
    }
    if (c.confirm == kDenies) {
      EXPECT_TRUE(got.error().Is(kTimedOut));  // the same error, unchanged
    }
  }
}

TEST(PolicyRegistry, ListAndLenFollowTheRegistry) {
  PolicyRegistry none(nullptr, nullptr);
  EXPECT_EQ(none.Len(), 0u);
  EXPECT_TRUE(none.List().empty());

  PolicyRegistry empty(std::make_shared<aitools::Registry>(), nullptr);
  EXPECT_EQ(empty.Len(), 0u);

  auto r = std::make_shared<aitools::Registry>();
  r->Register(tool("b", true, nullptr));
  r->Register(tool("a", true, nullptr));
  // Registering "b" again replaces the first one in its old place: the order stays b, a, the
  // length is 2, and the entry now has ReadOnly false.
  r->Register(tool("b", false, nullptr));
  PolicyRegistry policy(r, nullptr);
  std::vector<std::string> names;
  for (const auto& t : policy.List()) names.push_back(t.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(policy.Len(), 2u);
  EXPECT_FALSE(policy.List()[0].ReadOnly);
}

}  // namespace
}  // namespace zz::automation
