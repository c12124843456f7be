#pragma once
// A payload read so that a case newer than this build becomes `unsupported` instead of failing
// the envelope: only the outer object's one-key failure is absorbed; any fault inside a known
// case still fails. Used for reading only.

#include "protocol/Messages/Payload.h"

namespace quillmar {

struct LenientPayload {
    Payload payload;

    friend bool operator==(const LenientPayload&, const LenientPayload&) = default;
};

template <>
struct Codec<LenientPayload> {
    static QStringView typeName() { return u"Payload"; }
    static LenientPayload decode(const JsonReader& reader);
};

} // namespace quillmar
