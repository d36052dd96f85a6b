#pragma once
// Which files are the vault's notes. Every index, model pass, digest,
// scanner and reader walks the vault through NoteWalker, so all of them see
// the same notes and then apply only their own rules to what it hands out.
//
// A note is a regular file whose name ends in ".md" (any case). The walk
// never follows a link, to a file or to a folder; it never enters the
// program's own folders (.zedizedu, .zariva-trash, .keys, at any depth);
// other hidden folders are entered unless the caller keeps them out. Each
// folder is opened beneath the one that holds it with O_NOFOLLOW, starting
// from the vault's own descriptor, and each note is opened beneath its
// folder with O_NOFOLLOW | O_NONBLOCK and judged on the descriptor: a FIFO,
// a device or an entry swapped for a link after the listing is skipped,
// never read, and nothing outside the vault is ever reached.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"

namespace zz::vault {

namespace fs = std::filesystem;

class VaultRoot;

// The program's folders inside a vault: its per-vault data (history,
// indexes, stores, templates), the UI's trash and the vault's key pair.
inline constexpr std::string_view kMetaDirName = ".zedizedu";
inline constexpr std::string_view kTrashDirName = ".zariva-trash";
inline constexpr std::string_view kKeysDirName = ".keys";

// True for the name of a folder the walk never enters.
bool isProgramFolder(std::string_view name);
// True for a name the walk hands out as a note: ends in ".md", any case.
bool isNoteName(std::string_view name);
// True when a vault-relative path ("/"-separated) lies in one of the
// program's folders at any depth.
bool inProgramFolder(std::string_view rel);

// The folder of a walked entry, open for as long as an entry holds it.
struct WalkedFolder {
  base::UniqueFd fd;
};

// One entry the walk handed out: a note, or (when asked for) a folder.
struct WalkedNote {
  std::shared_ptr<const WalkedFolder> dir;  // the folder that holds it
  std::string name;                         // its name there, bytes as on disk
  std::string rel;                          // relative to the walk's start, "/"-separated
  bool folder = false;
};

// A note's text as read through its descriptor, with that descriptor's
// metadata.
struct NoteText {
  std::string text;
  struct stat st {};
};

// The note's metadata, without following a link.
Result<struct stat> statWalkedNote(const WalkedNote& note);
// Opens the note beneath its folder for reading without blocking; anything
// but a regular file fails with base::ErrNotRegularFile (a link, with the
// errno ELOOP as its detail). `shown` names it in messages; `st`, when
// given, receives the open file's metadata.
Result<base::UniqueFd> openWalkedNote(const WalkedNote& note, const fs::path& shown, struct stat* st = nullptr);
// The whole note of at most `cap` bytes (base::ErrFileTooLarge past it).
Result<NoteText> readWalkedNote(const WalkedNote& note, const fs::path& shown, std::size_t cap);

// What a caller adds to the walk's own rules.
struct NoteWalkOptions {
  // Asked for every folder the walk would enter, with its path relative to
  // the start and its name; false leaves it out with all it holds. The
  // program's folders are left out before it is asked. Empty: every folder
  // is entered.
  std::function<bool(std::string_view rel, std::string_view name)> enter{};
  // Hands out each folder entered too, just before what it holds.
  bool folders = false;
};

class NoteWalker {
 public:
  using Options = NoteWalkOptions;

  // The walk of the vault folder at `vault` (links on the way to it
  // followed) from its folder `start` (vault-relative, or absolute below
  // the vault; empty: the vault itself). A start in a program folder walks
  // nothing; a start that is no folder of the vault reached without a link
  // fails.
  static Result<NoteWalker> Open(const fs::path& vault, const fs::path& start = {}, Options options = {});
  // The same beneath the open vault's descriptor.
  static Result<NoteWalker> Open(const VaultRoot& root, const fs::path& start = {}, Options options = {});

  NoteWalker(NoteWalker&&) noexcept;
  NoteWalker& operator=(NoteWalker&&) noexcept;
  ~NoteWalker();

  // Appends up to n more entries to out, in walk order: each folder's
  // entries by the bytes of their names, a folder entered where it sorts.
  // False once the walk is done; the context's error when it ended. A
  // folder that cannot be opened or listed is passed over.
  Result<bool> Next(const Context& ctx, std::size_t n, std::vector<WalkedNote>& out);

  // Runs fn on each batch of up to n entries in walk order until the walk
  // is done or fn fails. Only one batch's folders are held open at a time.
  Result<> Each(const Context& ctx, std::size_t n, const std::function<Result<>(std::vector<WalkedNote>&)>& fn);

 private:
  struct State;
  explicit NoteWalker(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The vault-relative paths of every note of the vault, in walk order.
Result<std::vector<std::string>> listVaultNotes(const Context& ctx, const fs::path& vault,
                                                NoteWalkOptions options = {});

// Reads the batch's notes (at most `cap` bytes each) with up to `workers`
// readers on the shared pool, the calling thread among them, and calls
// fn(i, text) once for each note read or failed, from any reader. Notes of
// the vault are named `vault` joined with their rel in messages. Returns
// once every reader has ended; the context's error when it ended first
// (the notes not reached then get no call).
Result<> readWalkedNotes(const Context& ctx, const std::vector<WalkedNote>& batch, const fs::path& vault,
                         std::size_t cap, int workers, const std::function<void(std::size_t, Result<NoteText>)>& fn);

// Whether the walk from the vault's root would hand out the file at `path`
// (absolute below the vault, or vault-relative) as a note: no folder on
// the way is a link or a program folder, and the file is a regular file
// with a note's name. The built-in rules only; callers add their own.
bool isVaultNote(const fs::path& vault, const fs::path& path);

// Opens the note at `rel` beneath the vault folder for reading without
// blocking, refusing a link anywhere on the way (the errno ELOOP or EXDEV
// as the detail) and anything but a regular file (base::ErrNotRegularFile).
Result<base::UniqueFd> openVaultNote(const base::Dir& vault, const fs::path& rel);

}  // namespace zz::vault
