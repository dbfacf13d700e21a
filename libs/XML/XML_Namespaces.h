// Namespace texts that the whole system shares.
#pragma once

namespace xml {

// The maker's web host. Every schema namespace of the maker is this host
// followed by the schema's path, e.g. kMakerWebHost + "/xmlschemas/GpxExtensions/v3".
inline constexpr wchar_t kMakerWebHost[] = L"http://www.daviza.com";

// XML Schema instance: the namespace of "xsi:schemaLocation" and friends.
inline constexpr wchar_t kXsiNamespace[] = L"http://www.w3.org/2001/XMLSchema-instance";

}  // namespace xml
