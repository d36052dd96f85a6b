/*
 * Turns the tools an MCP server describes into registry tools, and sends recipe actions to such
 * servers. Registration cleans name, description and schema, then binds an executor that parses
 * the model's arguments, calls through a ToolCaller and caps the result. Recipe calls take another
 * path: they pass the guards first, fill placeholders into the arguments and return the result
 * uncapped. Both paths end in ToolCaller::CallTool, which SessionToolCaller implements by opening
 * a session before the call and replacing it after a 404. The generation counter under its mutex
 * is the mutable state that concurrent calls share.
 */
#include "internal/mcpclient/bridge.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "internal/mcpclient/errors.h"
#include "internal/mcpclient/json_read.h"

namespace zz::mcpclient {

namespace {

// Descriptions and result texts are limited in code points, schemas in bytes, so a text of
// two-byte letters may take twice its limit in memory.
constexpr std::size_t kDescriptionRunes = 512;
constexpr std::size_t kSchemaBytes = 16384;
constexpr std::size_t kBlockTextRunes = 16384;
constexpr std::size_t kHashDigits = 8;

// Compiled once, at the first use, and shared afterwards; the same holds for the placeholder
// pattern.
const RE2& toolNamePattern() {
  static const RE2 re("^[A-Za-z0-9_-]{1,64}$");
  return re;
}

const RE2& placeholderPattern() {
  static const RE2 re(R"(\{\{\s*([A-Za-z0-9_.-]+)\s*\}\})");
  return re;
}

// At most n code points; a longer text keeps n - 1 and "…".
std::string capRunes(std::string_view s, std::size_t n) {
  if (base::RuneCount(s) <= n) return std::string(s);
  return std::string(base::TruncateRunes(s, n - 1)) + "…";
}

// Quotes the name as it was given, before trimming, so that stray blanks show in the message.
Error invalidToolName(std::string_view name) {
  return Error(fmt::format("invalid MCP tool name {}", Quote(name))).Wrap(ErrInvalidServerConfig);
}

// One member "type", the text "object".
bool onlyObjectType(jsonio::Object o) {
  // A second "type" gives false even when both say "object", because the compact form of the fast
  // path would keep the two members.
  int seen = 0;
  for (auto [key, value] : o) {
    if (key != "type") continue;
    if (++seen > 1 || value.String() != "object") return false;
  }
  return seen == 1;
}

}  // namespace

Result<std::string> NamespacedToolName(std::string_view slug, std::string_view toolName) {
  const std::string s = NormalizeSlug(slug);
  if (!ValidSlug(s)) return Error(fmt::format("invalid server slug {}", Quote(slug))).Wrap(ErrInvalidServerConfig);
  std::string_view name = base::TrimSpace(toolName);
  if (!RE2::FullMatch(name, toolNamePattern())) return invalidToolName(toolName);
  return "mcp__" + s + "__" + std::string(name);
}

std::string modelToolName(std::string_view namespaced) {
  if (namespaced.size() <= kMaxModelToolName) return std::string(namespaced);
  // The hash covers the whole name, including the part cut off, so two names that differ only in
  // their last character still get different endings.
  const std::string hash = base::Sha256Hex(namespaced).substr(0, kHashDigits);
  return std::string(namespaced.substr(0, kMaxModelToolName - kHashDigits - 1)) + "_" + hash;
}

std::string SanitizeDescription(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingBlank = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(text, i, len);
    i += len;
    if (r < 0) r = 0xFFFD;
    if (r < 32 || r == 127 || r == ' ') {
      // A blank is only noted here and written before the next visible character. Leading blanks
      // are dropped because nothing has been written yet, and trailing ones because no character
      // follows: " a \t b " gives "a b".
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    base::AppendRune(out, r);
  }
  return capRunes(base::TrimSpace(out), kDescriptionRunes);
}

std::string sanitizeInputSchema(std::string_view raw) {
  const std::string fallback = aitools::kEmptyObjectSchema;
  std::string_view trimmed = base::TrimSpace(raw);
  if (trimmed.empty() || trimmed.size() > kSchemaBytes) return fallback;
  {
    // The usual schema, an object of type "object", is only made compact;
    // a registry assembly meets thousands of them.
    // A repeated "type" takes the general path, whose reading keeps the last.
    thread_local jsonio::Parser parser;
    // The parser is kept per thread and reused, so what it parsed must be turned into a string of
    // its own before this function returns.
    auto e = parser.Parse(trimmed);
    std::optional<jsonio::Object> o;
    if (e && (o = e->AsObject()) && onlyObjectType(*o)) {
      std::string out = e->Compact();
      return out.size() > kSchemaBytes ? fallback : out;
    }
  }
  auto schema = base::ParseJson(trimmed);
  if (!schema || !schema->is_object()) return fallback;
  // A wrong "type" is overwritten rather than refused, so a schema of type "array" keeps its other
  // members and leaves as an "object".
  if (auto t = schema->find("type"); t == schema->end() || *t != "object") (*schema)["type"] = "object";
  std::string out = base::DumpJson(*schema);
  // Measured again, since adding "type" can push a schema over the limit that its raw text still
  // met.
  return out.size() > kSchemaBytes ? fallback : out;
}

// The number of blocks is not limited here, only the length of the text in each.
CallToolResult capToolResult(const CallToolResult& result) {
  CallToolResult out;
  out.IsError = result.IsError;
  out.Content.reserve(result.Content.size());
  for (const auto& b : result.Content) out.Content.push_back({b.Type, capRunes(b.Text, kBlockTextRunes), b.MimeType});
  return out;
}

std::function<Result<std::string>(const Context&, std::string_view)> makeAIToolExecutor(
    std::shared_ptr<ToolCaller> caller, std::string toolName) {
  // The executor owns a share of the caller and its own copy of the name, so it stays usable after
  // registration has returned. Errors from the call pass through unchanged, while a result with
  // IsError set is still returned as a result.
  return [caller = std::move(caller), toolName = std::move(toolName)](const Context& ctx,
                                                                      std::string_view rawArgs) -> Result<std::string> {
    std::string_view trimmed = base::TrimSpace(rawArgs);
    Json args = Json::object();
    if (!trimmed.empty() && trimmed != "null") {
      auto parsed = base::ParseJson(trimmed);
      // An array, a number or malformed text stops here, before anything is sent to the server.
      if (!parsed || !parsed->is_object()) return Error("invalid JSON arguments for MCP tool");
      args = std::move(*parsed);
    }
    auto result = TRY(caller->CallTool(ctx, toolName, args));
    return aitools::MarshalResult(capToolResult(result));
  };
}

Result<> RegisterServerTools(aitools::Registry* registry, const std::vector<ToolDescriptor>& tools,
                             std::shared_ptr<ToolCaller> caller, const ServerConfig& cfg) {
  if (!registry || !caller) return Error("aitools registry and MCP caller are required");
  std::string slug = NormalizeSlug(cfg.Slug);
  // The ID stands in only when the normalised slug is empty; a slug that is present but invalid is
  // refused below.
  if (slug.empty()) slug = NormalizeSlug(cfg.ID);
  if (!ValidSlug(slug)) return Error("invalid server slug").Wrap(ErrInvalidServerConfig);
  for (const auto& d : tools) {
    auto name = NamespacedToolName(slug, d.Name);
    if (!name) continue;
    aitools::Tool t;
    t.Name = modelToolName(*name);
    t.Description = SanitizeDescription(d.Description);
    t.Parameters = sanitizeInputSchema(d.InputSchema);
    // Both conditions are needed: the server's own hint does not make a tool read-only unless the
    // configuration allows it.
    t.ReadOnly = d.EffectiveReadOnlyHint() && cfg.AllowUnpromptedReadOnly;
    // The registered name may be shortened; the executor keeps the server's.
    t.Execute = makeAIToolExecutor(caller, std::string(base::TrimSpace(d.Name)));
    registry->Register(std::move(t));
  }
  return {};
}

Result<> checkDataEgressGuard(std::string_view sensitivity, bool encrypted, std::string_view triggerKind,
                              const Variables& variables) {
  // Ignores case and surrounding blanks, so " Health " counts as health. The trigger is compared
  // by prefix, with its dot: "health.daily" is refused, "healthy" is not.
  const auto health = [](std::string_view v) { return base::EqualFold(base::TrimSpace(v), "health"); };
  bool refuse =
      encrypted || health(sensitivity) || base::AsciiLower(base::TrimSpace(triggerKind)).starts_with("health.");
  if (auto it = variables.find("sensitivity"); it != variables.end() && health(it->second)) refuse = true;
  if (refuse) return Error(ErrSensitiveDataEgress);
  return {};
}

Result<CallToolResult> ExecuteTemplatedToolCall(const Context& ctx, ToolCaller* caller, std::string_view toolName,
                                                const Json& templateArgs, const Variables& variables,
                                                std::string_view sensitivity, bool encrypted,
                                                std::string_view triggerKind, std::string_view originRecipeID) {
  // The data guard comes first, so sensitive data is reported as such even when the origin or the
  // tool name would also stop the call.
  TRY(checkDataEgressGuard(sensitivity, encrypted, triggerKind, variables));
  // A recipe ID here means that another recipe caused this run; stopping at once keeps recipes
  // from triggering each other in a circle.
  if (!base::TrimSpace(originRecipeID).empty()) {
    return Error("skipping MCP recipe call: maxHops=1 origin loop guard");
  }
  if (!caller) return Error("MCP tool caller is required");
  std::string_view name = base::TrimSpace(toolName);
  if (!RE2::FullMatch(name, toolNamePattern())) return invalidToolName(toolName);
  return caller->CallTool(ctx, std::string(name), interpolateMap(templateArgs, variables));
}

std::string interpolateString(std::string_view text, const Variables& variables) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  re2::StringPiece groups[2];
  // Each search starts behind the previous placeholder in the original text, never in the output,
  // so a value that itself contains "{{ y }}" is copied as it is.
  while (pos <= text.size() && placeholderPattern().Match(text, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    // An unknown name appends nothing, and the placeholder vanishes: "Hi {{missing}}!" becomes "Hi
    // !".
    if (auto it = variables.find(std::string_view(groups[1].data(), groups[1].size())); it != variables.end()) {
      out += it->second;
    }
    pos = start + groups[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

Json interpolateValue(const Json& value, const Variables& variables) {
  if (value.is_string()) return interpolateString(value.get_ref<const std::string&>(), variables);
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(interpolateValue(v, variables));
    return out;
  }
  if (value.is_object()) return interpolateMap(value, variables);
  return value;
}

Json interpolateMap(const Json& map, const Variables& variables) {
  Json out = Json::object();
  // Arguments that are not an object, null included, become {}, so the call is always sent with an
  // object.
  if (!map.is_object()) return out;
  for (auto it = map.begin(); it != map.end(); ++it) out[it.key()] = interpolateValue(it.value(), variables);
  return out;
}

SessionToolCaller::SessionToolCaller(std::shared_ptr<Client> client) : client_(std::move(client)) {}

Result<std::uint64_t> SessionToolCaller::openSession(const Context& ctx, std::uint64_t seen) {
  std::lock_guard lk(mu_);
  // With seen 0 any session opened before will do. After a 404, seen is the generation of the
  // failed call: if it was 1 and another thread has already opened generation 2, that one is used
  // and no second initialize is sent.
  if (generation_ > seen) return generation_;
  // A new session is asked for without the id of the one that ended.
  client_->ForgetSession();
  TRY(client_->Initialize(ctx));
  // A server that takes no notification still answers the calls; the call
  // tells if it does not.
  (void)client_->NotifyInitialized(ctx);
  // Counted only after Initialize succeeded, so a failed first opening leaves 0 and the next call
  // tries again.
  return ++generation_;
}

Result<CallToolResult> SessionToolCaller::CallTool(const Context& ctx, const std::string& name, const Json& arguments) {
  const std::uint64_t generation = TRY(openSession(ctx, 0));
  // Noted before the call, because a 404 means an ended session only if there was one; without an
  // id it is returned as an ordinary error. The mutex is not held during the call, so calls can
  // overlap.
  const std::string session = client_->SessionID();
  auto result = client_->CallTool(ctx, name, arguments);
  if (result || session.empty()) return result;
  const McpError* e = result.error().As<McpError>();
  if (!e || e->StatusCode != 404) return result;
  TRY(openSession(ctx, generation));
  // The second answer is returned whatever it is, which bounds the work to one repetition.
  return client_->CallTool(ctx, name, arguments);
}

}  // namespace zz::mcpclient
