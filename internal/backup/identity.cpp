/*
 * Stores a vault's identity as a small JSON file and answers, from the local disk alone, whether
 * folders hold user files and whether two paths are one vault. The backup pass uses the same
 * encoding and parsing for the copy on the remote, so both sides compare as plain strings. Reading
 * keeps a missing file apart from a corrupt one, because only a missing one may lead to a fresh
 * identity.
 */
#include "internal/backup/identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "base/json.h"
#include "internal/randhex/randhex.h"

namespace zz::backup {

namespace {

constexpr std::size_t kMinIdentity = 8;

}  // namespace

fs::path localIdentityPath(const fs::path& vault) { return vault / ".zedizedu" / "vault-identity.json"; }

std::optional<std::string> parseVaultIdentity(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto id = parsed->find("id");
  if (id == parsed->end() || !id->is_string()) return std::nullopt;
  std::string value = id->get<std::string>();
  if (value.size() < kMinIdentity) return std::nullopt;
  return value;
}

std::string encodeVaultIdentity(const std::string& identity) {
  Json j = Json::object();
  j["id"] = identity;
  return base::DumpJson(j);
}

// A corrupt file is an error and not none: a caller given none would generate a new identity, and
// the vault would no longer match its own backup.
Result<std::optional<std::string>> readLocalVaultIdentity(const fs::path& vault) {
  const fs::path file = localIdentityPath(vault);
  struct stat st {};
  // lstat does not follow links, so a dangling link is not taken for a missing file. Other
  // failures are left to the read below.
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>{};
  auto text = base::readWholeFile(file, 1 << 16);
  if (!text) return text.error().Wrap("failed to read vault identity");
  auto id = parseVaultIdentity(*text);
  if (!id) {
    return Errorf("vault identity file {} is corrupt -- delete it to generate a fresh identity", file.string());
  }
  return id;
}

Result<> persistLocalVaultIdentity(const fs::path& vault, const std::string& identity) {
  const fs::path dir = vault / ".zedizedu";
  if (auto made = base::mkdirAll(dir, 0755); !made) return made.error().Wrap("failed to create " + dir.string());
  if (auto wrote = base::atomicWriteFile(localIdentityPath(vault), encodeVaultIdentity(identity), 0644); !wrote) {
    return wrote.error().Wrap("failed to persist vault identity");
  }
  return {};
}

// The identity is returned only once stored, so no caller works with one that the next read would
// not find.
Result<std::string> generateAndPersistVaultIdentity(const fs::path& vault) {
  auto id = randhex::Generate(16);
  if (!id) return id.error().Wrap("failed to generate vault identity");
  TRY(persistLocalVaultIdentity(vault, *id));
  return *id;
}

// Stops at the first entry that is not a folder. Links are not followed and count as user files.
Result<bool> vaultHasNoUserFiles(const fs::path& folder) {
  auto failed = [&](const std::string& why) {
    return Errorf("failed to check whether {} has user files: {}", folder.string(), why);
  };
  std::error_code ec;
  auto top = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(top)) {
    // A missing folder can also set ec, so the two not-found codes mean empty, while others, such
    // as denied permission, are failures.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      return failed(ec.message());
    }
    return true;
  }
  if (!fs::is_directory(top)) return false;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return failed(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return failed(ec.message());
    if (it.depth() == 0) {
      const std::string name = it->path().filename().string();
      if (name == ".zedizedu" || name == ".keys") {
        // Must come before the loop's increment, which would otherwise descend into the folder.
        it.disable_recursion_pending();
        continue;
      }
    }
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec) return failed(sec.message());
    if (!fs::is_directory(st)) return false;
  }
  // A failed increment can leave the iterator at the end, which ends the loop before its own
  // check; without this one a half-read folder would pass for empty.
  if (ec) return failed(ec.message());
  return true;
}

Result<bool> scopeHasNoUserFiles(const fs::path& vault, const std::vector<std::string>& scope) {
  if (scope.empty()) return vaultHasNoUserFiles(vault);
  for (const auto& name : scope) {
    auto none = vaultHasNoUserFiles(vault / fs::path(name));
    if (!none) return none.error();
    if (!*none) return false;
  }
  return true;
}

// The comparison by text comes first and needs nothing on disk. Links are resolved only when it
// fails, and a path that cannot be resolved then counts as different.
bool sameVaultPath(const fs::path& a, const fs::path& b) {
  auto clean = [](const fs::path& p) {
    // lexically_normal keeps a closing slash, so /v/Notes/ and /v/Notes would differ without the
    // trimming below, which spares the root itself.
    auto s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  if (clean(a) == clean(b)) return true;
  std::error_code ea, eb;
  auto ra = fs::canonical(a, ea);
  auto rb = fs::canonical(b, eb);
  if (ea || eb) return false;
  return clean(ra) == clean(rb);
}

}  // namespace zz::backup
