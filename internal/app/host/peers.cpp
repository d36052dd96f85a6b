/*
 * Reads and checks the settings that send a test build to fakes on this machine instead of the
 * real services. Each peer, whether it comes from a NAME=URL[,CA] text or from the environment,
 * passes through the same three-argument add, which admits only loopback addresses with an
 * explicit port. Port ranges for listeners are kept in a separate table with the same naming rule.
 * The first bad entry ends the reading with an error that quotes it.
 */
#include "internal/app/host/peers.h"

#include <charconv>
#include <optional>

#include "base/text.h"
#include "base/url.h"

namespace zz::app {

namespace {

constexpr std::string_view kEnvPrefix = "ZEDIZEDU_TEST_PEER_";
// The sync hub's fake, named by its port and CA (ZEDIZEDU_TEST_SYNCHUB_FAKE
// and ZEDIZEDU_TEST_SYNCHUB_CA, both or neither), as --todoist-port and
// --todoist-ca name the Todoist one.
constexpr std::string_view kSyncHubPortEnv = "ZEDIZEDU_TEST_SYNCHUB_FAKE=";
constexpr std::string_view kSyncHubCAEnv = "ZEDIZEDU_TEST_SYNCHUB_CA=";

bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The port of a loopback base URL, or the refusal.
Result<int> loopbackPort(std::string_view url) {
  auto refuse = [&] {
    return Errorf("test peer {} is not a loopback address (http(s)://127.0.0.1:PORT or http(s)://[::1]:PORT)",
                  Quote(url));
  };
  auto u = base::ParseURL(url);
  // Only a bare origin passes: user info, a query, a fragment or a path other than "/" is refused.
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->user || !u->rawQuery.empty() || !u->fragment.empty() ||
      (!u->path.empty() && u->path != "/")) {
    return refuse();
  }
  const std::string host = u->Hostname();
  // Compared as text, without a name lookup, so "localhost" is refused as well.
  if (host != "127.0.0.1" && host != "::1") return refuse();
  const std::string digits = u->Port();
  int port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first character that is not a digit, so the end is compared too:
  // "8080x" would otherwise count as 8080. A leading zero and a number too large for an int are
  // refused as well.
  if (digits.empty() || digits[0] == '0' || ec != std::errc() || end != digits.data() + digits.size() || port < 1 ||
      port > 65535) {
    return refuse();
  }
  return port;
}

}  // namespace

// The checks all come before the insertion, so a refused peer leaves the table as it was.
Result<> TestPeers::add(std::string name, std::string_view url, std::string caFile) {
  if (!validName(name)) return Errorf("test peer name {} is not lower-case letters, digits and '_'", Quote(name));
  if (peers_.count(name)) return Errorf("test peer {} is given twice", Quote(name));
  const int port = TRY(loopbackPort(url));
  // The connectors' guard speaks only TLS, verified against the fake's CA.
  if (name == kSyncHubPeer && (!url.starts_with("https://") || caFile.empty())) {
    return Errorf("test peer {} is https://127.0.0.1:PORT with the fake's certificate authority", Quote(name));
  }
  std::string base(url);
  if (base.ends_with('/')) base.pop_back();
  peers_.emplace(std::move(name), TestPeer{std::move(base), std::move(caFile), port});
  return {};
}

Result<> TestPeers::add(std::string_view spec) {
  const auto eq = spec.find('=');
  if (eq == std::string_view::npos) return Errorf("test peer {} is not NAME=URL[,CA]", Quote(spec));
  std::string_view value = spec.substr(eq + 1);
  std::string ca;
  if (const auto comma = value.find(','); comma != std::string_view::npos) {
    ca = std::string(value.substr(comma + 1));
    value = value.substr(0, comma);
    if (ca.empty()) return Errorf("test peer {} names an empty certificate file", Quote(spec));
  }
  return add(std::string(spec.substr(0, eq)), value, std::move(ca));
}

// The pointer leads into the table, so it must not be used after this object is gone.
const TestPeer* TestPeers::find(std::string_view name) const {
  auto it = peers_.find(name);
  return it == peers_.end() ? nullptr : &it->second;
}

Result<> TestPeers::listenOn(std::string name, std::string_view range) {
  if (!validName(name)) return Errorf("test listener name {} is not lower-case letters, digits and '_'", Quote(name));
  if (listeners_.count(name)) return Errorf("test listener {} is given twice", Quote(name));
  auto refuse = [&] { return Errorf("test listener ports {} are not A-B (1 to 65535, A <= B) or 0-0", Quote(range)); };
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return refuse();
  auto number = [](std::string_view digits) -> std::optional<int> {
    int v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v < 0 || v > 65535) {
      return std::nullopt;
    }
    return v;
  };
  // "9000-9010" gives 9000 and 9010. In "-5-9" the first dash leaves nothing before it, and in
  // "5--9" the second part is negative; both are refused.
  const auto first = number(range.substr(0, dash)), last = number(range.substr(dash + 1));
  if (!first || !last) return refuse();
  // Zero is accepted only on both sides: "0-0" passes, "0-5" does not.
  const bool any = *first == 0 && *last == 0;
  if (!any && (*first < 1 || *first > *last)) return refuse();
  listeners_.emplace(std::move(name), ListenPorts{*first, *last});
  return {};
}

const ListenPorts* TestPeers::listenPorts(std::string_view name) const {
  auto it = listeners_.find(name);
  return it == listeners_.end() ? nullptr : &it->second;
}

Result<TestPeers> testPeersFromEnvironment(const char* const* env) {
  TestPeers peers;
  std::optional<std::string> syncHubPort, syncHubCA;
  for (; env && *env; ++env) {
    std::string_view entry = *env;
    if (entry.starts_with(kSyncHubPortEnv)) syncHubPort = std::string(entry.substr(kSyncHubPortEnv.size()));
    if (entry.starts_with(kSyncHubCAEnv)) syncHubCA = std::string(entry.substr(kSyncHubCAEnv.size()));
    if (!entry.starts_with(kEnvPrefix)) continue;
    entry.remove_prefix(kEnvPrefix.size());
    const auto eq = entry.find('=');
    // A variable set to nothing counts as not set.
    if (eq == std::string_view::npos || eq + 1 == entry.size()) continue;
    TRY(peers.add(base::AsciiLower(entry.substr(0, eq)) + std::string(entry.substr(eq))));
  }
  // Checked after the loop, because the two variables may stand in either order.
  if (syncHubPort.has_value() != syncHubCA.has_value()) {
    return Error("ZEDIZEDU_TEST_SYNCHUB_FAKE and ZEDIZEDU_TEST_SYNCHUB_CA are given together or not at all");
  }
  if (syncHubPort) TRY(peers.add(std::string(kSyncHubPeer), "https://127.0.0.1:" + *syncHubPort, *syncHubCA));
  return peers;
}

}  // namespace zz::app
