#pragma once
// For code that only passes phone-link messages along.

namespace quillmar {

struct Payload;
struct LenientPayload;
struct UnsupportedCaseName;

} // namespace quillmar
