/*
 * Walks a failed reply's JSON down to error.code one checked step at a time, so a body of another
 * shape gives false, not an error.
 */
#include "internal/transcription/quota.h"

#include "base/json.h"

namespace zz::transcription {

bool IsQuotaExceeded(int status, std::string_view body) {
  if (status < 400) return false;
  auto j = ParseJson(body);
  if (!j || !j->is_object()) return false;
  auto err = j->find("error");
  if (err == j->end() || !err->is_object()) return false;
  auto code = err->find("code");
  return code != err->end() && code->is_string() && code->get<std::string>() == "quota_exceeded";
}

}  // namespace zz::transcription
