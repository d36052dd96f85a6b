#pragma once
// A vault holding one entry of every kind a walk must judge, each note with
// a word of its own, so a test can tell which notes a consumer saw and what
// reached its output: a plain note, a note in the trash, links to a file
// and a folder outside, a link to a note inside, a FIFO with a note's name,
// a note in a hidden folder, a note in .zedizedu, a name that is not UTF-8
// and an encrypted note (FakeCrypto's form, which decrypts with "pw").

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/vault/note_walker.h"
#include "internal/vault/test_support.h"

namespace zz::vault::vaulttest {

struct WalkerVault {
  struct Kind {
    std::string rel;   // vault-relative
    std::string word;  // only in this entry's text; empty: no text of its own
    bool walked;       // handed out by the walk
  };

  TempDir tmp{"zz-walker"};
  fs::path vault;
  fs::path outside = tmp.path() / "outside";
  const std::vector<Kind> kinds{
      {"Plain.md", "plainword", true},
      {std::string(kTrashDirName) + "/1700000000000-Trashed.md", "trashword", false},
      {"Link.md", "outsideword", false},
      {"LinkedFolder/Inner.md", "outsidefolderword", false},
      {"Alias.md", "", false},
      {"x.md", "", false},
      {".hidden/Hidden.md", "hiddenword", true},
      {std::string(kMetaDirName) + "/Meta.md", "metaword", false},
      {"caf\xe9.md", "latinword", true},
      {"Secret.md", "encryptedword", true},
  };

  // The entries in the folder `at` (empty: a new folder of its own); the
  // files outside lie in a temporary folder.
  explicit WalkerVault(fs::path at = {}) : vault(at.empty() ? tmp.path() / "vault" : std::move(at)) {
    put(vault / "Plain.md", "# Plain\n\nThe plainword note.\n");
    put(vault / kinds[1].rel, "# Trashed\n\nThe trashword note.\n");
    put(outside / "secret.md", "# Outside\n\nThe outsideword file.\n");
    fs::create_symlink(outside / "secret.md", vault / "Link.md");
    put(outside / "folder" / "Inner.md", "# Inner\n\nThe outsidefolderword file.\n");
    fs::create_directory_symlink(outside / "folder", vault / "LinkedFolder");
    fs::create_symlink("Plain.md", vault / "Alias.md");
    ::mkfifo((vault / "x.md").c_str(), 0644);
    put(vault / ".hidden" / "Hidden.md", "# Hidden\n\nThe hiddenword note.\n");
    put(vault / kinds[7].rel, "# Meta\n\nThe metaword note.\n");
    put(vault / "caf\xe9.md", "# Cafe\n\nThe latinword note.\n");
    put(vault / "Secret.md", FakeCrypto::seal("# Secret\n\nThe encryptedword note.\n"));
  }

  // The vault-relative paths the walk hands out, in walk order.
  std::vector<std::string> walked() const {
    std::vector<std::string> out;
    for (const Kind& k : kinds) {
      if (k.walked) out.push_back(k.rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The words no consumer may ever see: those of entries the walk leaves out.
  std::vector<std::string> unseenWords() const {
    std::vector<std::string> out;
    for (const Kind& k : kinds) {
      if (!k.walked && !k.word.empty()) out.push_back(k.word);
    }
    return out;
  }
};

}  // namespace zz::vault::vaulttest
