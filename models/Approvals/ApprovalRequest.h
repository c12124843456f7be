#pragma once
// One gated action of one worker waiting for the user's answer: a tool call, a shell
// command, an MCP tool call or an automation step. The phone link, the stores and the
// audit log rely on its JSON keys never changing; it decodes strictly (security material:
// no defaults, no fallback risk).

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/RiskLevel.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

struct ApprovalRequest {
    QUuid id;
    WorkerID workerID;
    std::optional<TaskID> taskID;
    // One-line summary, shown first.
    QString title;
    // The action in full: the command line or the tool's input.
    QString detail;
    RiskLevel risk = RiskLevel::safe;
    // Approving must be confirmed with the biometric check on the deciding device.
    bool requiresBiometrics = false;
    Date createdAt;
    std::optional<Date> expiresAt;
    // A safety-check note on the action; absent when no check raised one.
    std::optional<QString> concern;

    void encode(JsonObjectWriter& out) const;
    static ApprovalRequest decode(const JsonObjectReader& in);

    // The texts compare under canonical equivalence.
    [[nodiscard]] auto fields() const
    {
        return std::make_tuple(std::cref(id), std::cref(workerID), std::cref(taskID), hashing::CanonicalText{title},
                               hashing::CanonicalText{detail}, std::cref(risk), std::cref(requiresBiometrics),
                               std::cref(createdAt), std::cref(expiresAt), hashing::CanonicalText{concern});
    }
    QUILLMAR_RECORD_EQUALITY(ApprovalRequest)
};

} // namespace quillmar
