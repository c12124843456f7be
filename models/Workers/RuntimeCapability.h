#pragma once
// What an agent runtime can offer. `allCases<RuntimeCapability>()` lists them in order.

#include "models/Coding/Coding.h"

#include <QHashFunctions>

namespace quillmar {

// The enumeration sits in a scope struct so that its qHash (needed for QSet) is a hidden
// friend: a namespace-level qHash in `quillmar` would hide Qt's qHash overloads for plain
// numbers from every unqualified call inside the namespace.
struct RuntimeCapabilityScope {
    QUILLMAR_NESTED_ENUM(RuntimeCapability,
                         voice,
                         approvals,
                         streaming,
                         usage,
                         context,
                         sessionLimits,
                         tools,
                         commands,
                         computerUse,
                         knowledge)

    friend size_t qHash(RuntimeCapability capability, size_t seed = 0) noexcept
    {
        return ::qHash(static_cast<int>(capability), seed);
    }
};

using RuntimeCapability = RuntimeCapabilityScope::RuntimeCapability;

} // namespace quillmar
