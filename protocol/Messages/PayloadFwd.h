#pragma once
// For code that only passes phone-link messages along, or names a case of one in a declaration
// (`EventCase` … `UnsupportedCase`, defined in Payload.h).

#include "protocol/Messages/PayloadCases.h"

namespace quillmar {

struct Payload;
struct LenientPayload;
struct UnsupportedCaseName;

#define QUILLMAR_PAYLOAD_DECLARE_CASE_AHEAD(Name, wire, position, flags, ...) struct Name##Case;
QUILLMAR_PAYLOAD_CASES(QUILLMAR_PAYLOAD_DECLARE_CASE_AHEAD)
#undef QUILLMAR_PAYLOAD_DECLARE_CASE_AHEAD

} // namespace quillmar
