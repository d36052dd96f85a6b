/*
 * Pins down the settings record: its exact JSON form, how partial or wrong input decodes, the
 * masking of keys, and the three checks on base URL, digest schedule and provider. Most tests are
 * tables of an input and the expected message, where an empty message means the input is accepted.
 * Error texts are compared because the user reads them.
 */
#include "internal/app/llm/ai_config.h"

#include <gtest/gtest.h>

namespace zz::app {
namespace {

TEST(AIConfig, TheDefaultRecordWithEveryKeyInOrder) {
  // Compares the whole text, so a renamed, moved or added field fails here, as does a changed
  // default.
  EXPECT_EQ(DumpJson(configJSON(llmConfig{})),
            R"({"baseUrl":"http://localhost:11434","model":"llama3","apiKey":"","provider":"","authMethod":"",)"
            R"("geminiProject":"","rudezovizavuvaUrl":"","whisperApiKey":"","transcriptionBaseUrl":"",)"
            R"("transcriptionModel":"","embeddingModel":"nomic-embed-text","autoMaintain":false,)"
            R"("digestAutoExport":false,"digestSourceNotes":false,"digestSourceTasks":false,)"
            R"("digestSourceCalendar":false,"digestAiBrief":false,"digestCadence":"","digestHour":0,)"
            R"("digestMinute":0,"digestWeekday":0})");
}

TEST(AIConfig, DecodingTakesZeroesForMissingKeysAndIgnoresUnknownOnes) {
  // Mixes the cases in one text: baseUrl is null and embeddingModel is absent, and both must come
  // out empty although the record has defaults for them. The two nested objects are unknown keys
  // and must not disturb the rest.
  auto c = decodeConfig(R"({"model":"qwen","apiKey":"sk-1","digestHour":7,"autoMaintain":true,)"
                        R"("features":{"chat":true},"embeddings":{"indexed":3},"baseUrl":null})");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->BaseURL, "");
  EXPECT_EQ(c->EmbeddingModel, "");
  EXPECT_EQ(c->Model, "qwen");
  EXPECT_EQ(c->APIKey, "sk-1");
  EXPECT_EQ(c->DigestHour, 7);
  EXPECT_TRUE(c->AutoMaintain);

  // The first entry expects only the prefix, because what follows is the JSON parser's own
  // wording.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"{", "invalid config: "},
           {"[]", "invalid config: the settings must be a JSON object"},
           {R"({"model":3})", "invalid config: model must be a string"},
           {R"({"autoMaintain":"yes"})", "invalid config: autoMaintain must be true or false"},
           {R"({"digestHour":7.5})", "invalid config: digestHour must be a whole number"},
           {R"({"digestMinute":99999999999})", "invalid config: digestMinute is out of range"},
       }) {
    auto bad = decodeConfig(text);
    ASSERT_FALSE(bad) << text;
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(bad.error().Message().rfind(want, 0), 0u) << bad.error().Message();
  }
}

TEST(AIConfig, KeysAreMaskedOnlyWhenSet) {
  llmConfig c;
  // One key is set at a time, which shows that the two are masked independently and that an unset
  // key stays empty, so the UI can tell the difference.
  c.APIKey = "sk-secret";
  auto shown = ParseJson(*maskedConfigJSON(c));
  EXPECT_EQ((*shown)["apiKey"], "********");
  EXPECT_EQ((*shown)["whisperApiKey"], "");
  c.APIKey.clear();
  c.WhisperAPIKey = "wk";
  shown = ParseJson(*maskedConfigJSON(c));
  EXPECT_EQ((*shown)["apiKey"], "");
  EXPECT_EQ((*shown)["whisperApiKey"], "********");
}

TEST(AIConfig, BaseURLCheck) {
  const std::string plain = "uses plain http to a remote host";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  ", ""},
      {"https://api.example.com/v1", ""},
      {"HTTPS://API.EXAMPLE.COM", ""},
      {"http://localhost:11434", ""},
      {"http://LOCALHOST:9", ""},
      {"http://models.localhost:8080", ""},
      {"http://127.0.0.2:8080", ""},
      {"http://[::1]:11434", ""},
      {"http://192.168.1.5:11434",
       R"(provider URL "http://192.168.1.5:11434" uses plain http to a remote host, which would send your API key )"
       R"(and note content unencrypted -- use https:// (plain http is only allowed for a local provider such as )"
       R"(http://localhost:11434))"},
      {"http://localhost.example.com", plain},
      {"localhost:11434",
       R"(invalid provider URL "localhost:11434": it needs a scheme and a host, e.g. https://api.openai.com)"},
      {"ftp://models.example.com",
       R"(unsupported provider URL scheme "ftp" -- use https:// (or http:// for a local provider))"},
      {"http://[::1", R"(invalid provider URL "http://[::1": )"},
  };
  for (const auto& [url, want] : cases) {
    auto r = validateLLMBaseURL(url);
    if (want.empty()) {
      EXPECT_TRUE(r) << url << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << url;
      // A substring is enough, so an entry may give the full message or just its telling part.
      EXPECT_NE(r.error().Message().find(want), std::string::npos) << r.error().Message();
    }
  }
}

TEST(AIConfig, DigestCheckWhateverTheCadence) {
  struct Case {
    std::string cadence;
    int hour, minute, weekday;
    std::string want;
  };
  // Covers both ends of the ranges: 23, 59 and 6 pass, while 24, 60 and -1 fail. Several failing
  // rows have an empty cadence, which proves that the numbers are checked with the digest off.
  // "Daily" shows that letter case counts.
  const std::vector<Case> cases = {
      {"", 0, 0, 0, ""},
      {"weekly", 23, 59, 6, ""},
      {"Daily", 8, 0, 0, R"(invalid digest cadence "Daily" -- use "daily", "weekly", or "" (off))"},
      {"", 24, 0, 0, "invalid digest hour 24 -- must be 0-23"},
      {"daily", -1, 0, 0, "invalid digest hour -1 -- must be 0-23"},
      {"", 0, 60, 0, "invalid digest minute 60 -- must be 0-59"},
      {"", 0, 0, -1, "invalid digest weekday -1 -- must be 0 (Sunday) through 6 (Saturday)"},
  };
  for (const auto& c : cases) {
    llmConfig cfg;
    cfg.DigestCadence = c.cadence;
    cfg.DigestHour = c.hour;
    cfg.DigestMinute = c.minute;
    cfg.DigestWeekday = c.weekday;
    auto r = validateDigestCadence(cfg);
    EXPECT_EQ(r ? "" : r.error().Message(), c.want);
  }
}

TEST(AIConfig, ProviderNormalisation) {
  // A custom provider is left wholly alone: the blanks around the URL stay and no sign-in method
  // is filled in.
  llmConfig custom;
  custom.Provider = "custom";
  custom.BaseURL = " http://127.0.0.1:8080 ";
  ASSERT_TRUE(normalizeProviderConfig(custom, false));
  EXPECT_EQ(custom.BaseURL, " http://127.0.0.1:8080 ");
  EXPECT_EQ(custom.AuthMethod, "");

  // Catalog ids are matched with letter case, so the capital makes it an unknown provider.
  llmConfig capital;
  capital.Provider = "Gemini";
  EXPECT_EQ(normalizeProviderConfig(capital, false).error().Message(), R"(unknown AI provider "Gemini")");

  // With no method given, the API key is assumed and the catalog's address is filled in. The
  // project is trimmed, but the blank model stays blank, since the resolved model is not copied
  // back.
  llmConfig gemini;
  gemini.Provider = "gemini";
  gemini.Model = " ";
  gemini.GeminiProject = " my-project ";
  ASSERT_TRUE(normalizeProviderConfig(gemini, false));
  EXPECT_EQ(gemini.AuthMethod, "apiKey");
  EXPECT_EQ(gemini.BaseURL, "https://generativelanguage.googleapis.com");
  EXPECT_EQ(gemini.GeminiProject, "my-project");
  EXPECT_EQ(gemini.Model, " ");

  // Signing in makes the project id matter, and the resolver's complaint about its form must reach
  // the caller.
  llmConfig vertex;
  vertex.Provider = "gemini";
  vertex.AuthMethod = "signIn";
  vertex.GeminiProject = "Bad_Project";
  auto r = normalizeProviderConfig(vertex, false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("is not a Google Cloud project ID"), std::string::npos);

  // The two URLs part ways here: the resolved one loses its trailing slashes, the one the user
  // typed loses only the blanks.
  llmConfig gateway;
  gateway.Provider = "rudezovizavuva";
  gateway.RudezovizavuvaURL = " https://gw.example.com/// ";
  ASSERT_TRUE(normalizeProviderConfig(gateway, false));
  EXPECT_EQ(gateway.BaseURL, "https://gw.example.com");
  EXPECT_EQ(gateway.RudezovizavuvaURL, "https://gw.example.com///");
}

}  // namespace
}  // namespace zz::app
