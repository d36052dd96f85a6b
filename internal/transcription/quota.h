#pragma once
// Recognising the gateway's answer that the user's allowance is used up.

#include <string_view>

namespace zz::transcription {

// True only when the status is 400 or more and the body is JSON whose
// error.code is exactly "quota_exceeded".
bool IsQuotaExceeded(int status, std::string_view body);

}  // namespace zz::transcription
