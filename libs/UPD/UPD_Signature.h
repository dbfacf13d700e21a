// The check of a downloaded installer before it runs: its length must fit
// the size the server stated, and its detached Ed25519 signature must verify
// with the trusted public key.
#pragma once

#include <cstdint>
#include <string>

namespace upd {

// fd: the open installer; sizeKb: its size in kilobytes as offered (the
// length may be at most net::MaxDownloadBytes of it, however the server
// rounded); signaturePath: the 64-byte raw signature. Any failure is false.
bool VerifyInstaller(int fd, std::uint32_t sizeKb, const std::wstring& signaturePath);

// The trusted key: the one built in, or the PEM public key file named by
// "UpdatePublicKeyFile" under the machine-wide maker key (writable by the
// administrator only). Empty when that file cannot be used.
std::string GetTrustedKey();

}  // namespace upd
