#pragma once
// The test that an address is public: what any connection to an address
// the user or a web source named must pass.

#include "base/error.h"
#include "base/netip.h"

namespace zz::dashboard {

inline constexpr Sentinel ErrNonPublicAddress{"refusing connection to non-public IP address"};

// Nothing when the address is public; otherwise ErrNonPublicAddress with the
// address after a colon (the bare sentinel for the zero address). An
// IPv4-mapped IPv6 address is judged as its IPv4 address. Refused: loopback,
// private, link-local unicast and multicast, multicast, unspecified, and the
// special-use prefixes. Safe from any thread.
Result<> CheckPublicAddr(const base::IPAddr& ip);

}  // namespace zz::dashboard
