#pragma once
// One machine that can run workers, as the phone and the application's own views list it.
// Travels in the fleet snapshot's `runtimeHosts`; the record computes nothing.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Runtime/RuntimeHostHealth.h"
#include "models/Runtime/RuntimeHostKind.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct RuntimeHostSummary {
    // The most summaries one list carries (this machine's own included).
    static constexpr qsizetype maxListed = 24;

    QString id;
    QString displayName;
    bool ok = false;
    std::optional<QString> unavailableReason;
    QList<QString> capabilities;
    std::optional<RuntimeHostHealth> health;
    std::optional<RuntimeHostKind> kind;

    void encode(JsonObjectWriter& out) const;
    // Lenient: only "id" is required; a "kind" that names no kind leaves the kind absent.
    static RuntimeHostSummary decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(RuntimeHostSummary, id, displayName, ok, unavailableReason, capabilities, health, kind)
};

} // namespace quillmar
