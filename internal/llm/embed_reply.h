#pragma once
// Decoding an embedding reply. A vector is hundreds of floats written as
// text and a whole-vault pass decodes tens of thousands of them, so this one
// reply is parsed by the strict reader's fast backing instead of into Json.

#include <string_view>
#include <vector>

#include "base/error.h"

namespace zz::llm {

// The local server's {"embedding": [...], "error": "..."} or the embeddings
// endpoint's {"data": [{"embedding": [...]}], "error": {"message": "..."}}.
Result<std::vector<float>> decodeEmbeddingReply(bool local, std::string_view body);

// The vectors of a reply to a list of inputs, in the inputs' order: the
// local server's {"embeddings": [[...], ...], "error": "..."} (its /api/embed)
// or the embeddings endpoint's {"data": [{"embedding": [...], "index": i},
// ...]} (by `index` where every entry has one).
Result<std::vector<std::vector<float>>> decodeEmbeddingBatchReply(bool local, std::string_view body);

}  // namespace zz::llm
