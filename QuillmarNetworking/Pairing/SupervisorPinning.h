#pragma once
// What a device does with each supervisor summary a Mac reports, given the signing key it
// pinned for that supervisor (if any): pin it, warn that it now presents another key (the
// pinned one stays), report that there is nothing to pair with, or nothing at all. Pure: the
// caller keeps the pinned keys and acts on the outcomes.

#include "models/Workers/SupervisorSummary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace quillmar::networking::supervisor_pinning {

struct Pin {
    SupervisorSummary summary;
    friend bool operator==(const Pin&, const Pin&) = default;
};
struct KeyChanged {
    QString warning;
    friend bool operator==(const KeyChanged&, const KeyChanged&) = default;
};
struct Unusable {
    QString reason;
    friend bool operator==(const Unusable&, const Unusable&) = default;
};
struct AlreadyPinned {
    friend bool operator==(const AlreadyPinned&, const AlreadyPinned&) = default;
};
using Outcome = std::variant<Pin, KeyChanged, Unusable, AlreadyPinned>;

using PinnedKeyLookup = std::function<std::optional<QByteArray>(const SupervisorSummary&)>;

[[nodiscard]] Outcome outcome(const SupervisorSummary& summary, const std::optional<QByteArray>& pinnedSigningKey);
// The first `SupervisorSummary::projectionCap` summaries, in order; later ones are neither
// looked up nor returned.
[[nodiscard]] QList<std::pair<SupervisorSummary, Outcome>> outcomes(const QList<SupervisorSummary>& summaries,
                                                                    const PinnedKeyLookup& pinnedKey);
// True exactly for `AlreadyPinned` with `flag` false; what the flag stands for is the caller's.
[[nodiscard]] bool isNoOp(const Outcome& outcome, bool flag);

} // namespace quillmar::networking::supervisor_pinning
