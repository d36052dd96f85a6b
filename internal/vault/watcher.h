#pragma once
// The vault's file watcher over inotify: one watch per folder of the whole
// tree, kept in step as folders are created, moved in, renamed, moved out
// and removed. Its loop runs on a task of its own and hands every change to
// the file service's change delivery.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "internal/vault/ports.h"

namespace zz::vault {

// The change kind for a set of inotify event bits, by precedence create
// (IN_CREATE, IN_MOVED_TO), modify, delete, rename (IN_MOVED_FROM); empty
// for anything else (attributes).
std::string watchOpFor(std::uint32_t mask);

// Starts watching the vault's whole folder tree (hidden folders included,
// links not followed); nullptr when inotify cannot be set up. A folder that
// is created or moved in is watched with its whole subtree; a folder renamed
// inside the vault keeps its watches under the new paths; one moved out
// loses them. After a queue overflow the watches are rebuilt and a "create"
// for the vault folder itself is delivered, telling the receiver that
// changes were lost.
std::unique_ptr<VaultWatch> startInotifyWatch(const fs::path& vault,
                                              std::function<void(const FileChangeEvent&)> deliver);

// The file service's WatchStarter over inotify.
WatchStarter inotifyWatchStarter();

}  // namespace zz::vault
