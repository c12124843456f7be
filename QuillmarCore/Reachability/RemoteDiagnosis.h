#pragma once
// Why a box could not be reached over ssh: a sentence for the user, a lower-case clause for
// longer messages, and a repair when the firewall only lacks this computer's address.

#include "QuillmarCore/Reachability/IngressRepairPlan.h"

#include <optional>

namespace quillmar::reachability {

struct RemoteDiagnosis {
    enum class Cause { addressNotPermitted, boxNotRunning, authenticationRefused, nothingListening, unknown };

    Cause cause = Cause::unknown;
    QString sentence;
    QString clause;
    // Only with `addressNotPermitted` and a plan that could be built.
    std::optional<IngressRepairPlan> repair;

    // How to make the repair by hand; none without a repair.
    [[nodiscard]] std::optional<QString> manualFix() const;
    // With a repair, the same diagnosis whose sentence ends with the manual fix; otherwise
    // unchanged.
    [[nodiscard]] RemoteDiagnosis askingTheUserToFixIt() const;

    QUILLMAR_RECORD_FIELDS(RemoteDiagnosis, cause, sentence, clause, repair)
};

} // namespace quillmar::reachability
