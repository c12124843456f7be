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

    friend bool operator==(const RuntimeProtocolDescriptor&, const RuntimeProtocolDescriptor&) = default;
    friend size_t qHash(const RuntimeProtocolDescriptor& d, size_t seed = 0)
    {
        return hashing::recordHash(seed, d.id, d.version, d.transport);
    }
};

} // namespace quillmar
