#pragma once
// One protocol an agent runtime speaks: its id, version and, when it matters, transport.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar {

struct RuntimeProtocolDescriptor {
    QString id;
    QString version;
    std::optional<QString> transport;

    void encode(JsonObjectWriter& out) const;
    static RuntimeProtocolDescriptor decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(RuntimeProtocolDescriptor, id, version, transport)
};

} // namespace quillmar
