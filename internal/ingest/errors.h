#pragma once
// The conditions of clip ingestion that its callers tell apart (the clip
// endpoint answers them with their own statuses); compared by identity
// through any wrapping.

#include "base/error.h"

namespace zz::ingest {

inline constexpr Sentinel ErrPathOutsideVault{"path is outside the vault or inside a protected directory"};
inline constexpr Sentinel ErrEncryptedFolderNeedsKey{"encrypted zedizedu requires vault public key"};
inline constexpr Sentinel ErrAttachmentTooLarge{"attachment exceeds size limit"};

}  // namespace zz::ingest
