// The bytes of a custom resource of the program, such as a schema.
#pragma once

#include <cstdint>
#include <string>

namespace xml {

// The resource named by the low 16 bits of the id, of the given type. A
// missing or empty resource throws win::Error_t.
std::string ReadCustomResource(std::int32_t resourceId, const std::wstring& resourceType);

}  // namespace xml
