/*
 * Checks through the bridge that a language the runner does not support is refused before the user
 * is asked for consent.
 */
#include "internal/app/runcode/feature.h"

#include <gtest/gtest.h>

#include "internal/bridge/bridge.h"

namespace zz::app {
namespace {

TEST(RunCode, AnUnknownLanguageIsRefusedBeforeAnyQuestion) {
  Host host({std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {});
  // The callback would approve, so a count of 0 shows that the refusal came from the language
  // check.
  int asked = 0;
  RunCodeFeature feature(host, [&asked](const Context&, const std::string&, const std::string&) -> Result<bool> {
    ++asked;
    return true;
  });
  bridge::Registry app{"App"}, google{"GoogleAPI"};
  feature.Bind(app, google);
  const std::string got = bridge::Envelope(app.Call("RunCode", Json::array({"cobol", "x"})));
  EXPECT_TRUE(got.starts_with(R"({"ok":false,"e":"code execution is not supported for language \"cobol\".)")) << got;
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace zz::app
