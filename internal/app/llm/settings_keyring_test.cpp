// The AI settings' keys in a real credential store (these tests run under
// tests/support/with-keyring): the file never holds them, other clients of
// the session find them, and a key written by an older build moves there.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/app/llm/settings.h"
#include "platform/process.h"

namespace zz::app {
namespace {

// secret-tool's answer for an entry of the settings' service; empty when none.
std::string lookup(const char* account) {
  platform::ProcessSpec spec;
  spec.program = "secret-tool";
  spec.args = {"lookup", "service", kAIKeysService, "account", account};
  auto r = platform::NewProcessRunner()->Run(Context::Background(), spec);
  EXPECT_TRUE(r) << r.error().Message();
  return r ? r->output : "";
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(SettingsInTheKeyring, KeysLiveInTheStoreAndTheFileKeepsTheirPlace) {
  base::testing::TempDir dir("zz-ai-keyring");
  const fs::path file = dir / "zariva-zedizedu" / "ai_config.json";
  auto make = [&] {
    return std::make_unique<AISettings>(
        AISettings::Deps{dir / "zariva-zedizedu", platform::NewSecretServiceStore(), nullptr, {}, {}});
  };
  auto s = make();
  llmConfig c;
  c.BaseURL = "http://127.0.0.2:8080";
  c.APIKey = "sk-keyring-1";
  ASSERT_TRUE(s->AISetConfig(DumpJson(configJSON(c))));
  const std::string text = *base::readWholeFile(file);
  EXPECT_EQ(text.find("sk-keyring-1"), std::string::npos);
  EXPECT_EQ(text.rfind(R"({"baseUrl":"http://127.0.0.2:8080","model":"llama3","apiKey":"",)", 0), 0u) << text;
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(lookup(kAPIKeyAccount), "sk-keyring-1");
  EXPECT_EQ((*ParseJson(*s->AIGetConfig()))["apiKey"], "********");

  // The mask keeps the key; an empty key removes the entry.
  c.APIKey = "********";
  ASSERT_TRUE(s->AISetConfig(DumpJson(configJSON(c))));
  EXPECT_EQ(lookup(kAPIKeyAccount), "sk-keyring-1");
  c.APIKey = "";
  ASSERT_TRUE(s->AISetConfig(DumpJson(configJSON(c))));
  EXPECT_EQ(lookup(kAPIKeyAccount), "");

  // A key left in the file by an older build loads, and the save that
  // follows moves it into the store; the mode is narrowed on every load.
  c.APIKey = "sk-plain";
  { std::ofstream(file, std::ios::trunc) << DumpJson(configJSON(c)); }
  ::chmod(file.c_str(), 0644);
  s = make();
  ASSERT_TRUE(s->AILoadConfig());
  EXPECT_EQ(s->llmConfigSnapshot()->APIKey, "sk-plain");
  EXPECT_EQ(lookup(kAPIKeyAccount), "sk-plain");
  EXPECT_EQ((*ParseJson(*base::readWholeFile(file)))["apiKey"], "");
  EXPECT_EQ(modeOf(file), 0600u);

  // A fresh start finds the key in the store.
  s = make();
  ASSERT_TRUE(s->AILoadConfig());
  EXPECT_EQ(s->llmConfigSnapshot()->APIKey, "sk-plain");
}

}  // namespace
}  // namespace zz::app
