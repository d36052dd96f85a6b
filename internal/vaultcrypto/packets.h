#pragma once
// OpenPGP packets of the vault's own key blocks: the framing, multiprecision
// integers, an RSA key of OpenSSL built from a secret key packet's parts,
// and the user-id certifications issued anew to announce the key's
// features. Only blocks this program made (unprotected RSA keys) come here.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/vaultcrypto/secret.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zz::vaultcrypto {

// A packet's tag and body (partial-length chunks joined).
struct Packet {
  int tag = 0;
  SecretBytes body;
};

// Reads one packet from the front of `in`; nullopt on anything malformed.
std::optional<Packet> readPacket(std::string_view& in);
// A multiprecision integer (two bytes of bit count, then the bytes) from
// the front of `in`.
std::optional<std::string_view> readMpi(std::string_view& in);
// An EVP key from the OpenPGP secret parts (n, e, d, p, q); null when they
// do not make one. The caller frees it.
EVP_PKEY* makeRsaKey(std::string_view n, std::string_view e, std::string_view d, std::string_view p,
                     std::string_view q);

// The key block with every self-certification of the primary key's user
// ids issued anew, signed by the primary key, with a Features subpacket
// saying the key takes integrity-protected (MDC) messages, so that a
// sender that follows key features never sends it a message without one.
// The certifications keep their other subpackets and times.
Result<SecretBytes> withFeaturesSubpacket(std::string_view secretBlock);

}  // namespace zz::vaultcrypto
