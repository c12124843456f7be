#pragma once
// The approval policy rules a companion has in force, as it sends them to the phone and to
// a headless supervisor.

#include "models/Approvals/PolicyRule.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace quillmar {

// The approval policy rules in force, with their provenance.
struct PolicySnapshot {
    QList<PolicyRule> rules;
    std::uint64_t version = 0;
    // Where the rules were read from; the companion sends "~/.quillmar/policy.md".
    std::optional<QString> sourcePath;

    void encode(JsonObjectWriter& out) const;
    static PolicySnapshot decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(PolicySnapshot, rules, version, sourcePath)
};

} // namespace quillmar
