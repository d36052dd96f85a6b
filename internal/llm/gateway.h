#pragma once
// The maker's gateway as the model client sees it: where it is, and the
// four error codes it answers with, which hold for every model service.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::llm {

// The prefix of a hosted-AI key, which only the gateway may receive.
inline constexpr std::string_view kGatewayKeyPrefix = "zrv_";

// ZARIVA_GATEWAY_URL when set, else the address fixed into the build; one
// trailing "/" removed. Empty means no gateway. A value that is neither
// https nor http to this computer means no gateway too (ID tokens, codes and
// keys are posted there); the first such value is logged.
std::string zarivaGatewayURL();

// The user-facing error of a gateway error code, when the status and the
// body's error.code name one of the four.
std::optional<Error> gatewayThrottleError(int status, std::string_view body);

// A 502/503/504 whose error.code is "upstream_error": worth one more try.
bool isUpstreamError(int status, std::string_view body);

// An error body as error text may carry it: redacted, control characters
// blanked, and cut.
std::string errorBodyText(std::string_view body);

}  // namespace zz::llm
