#pragma once
// What a standing grant or an always-allow rule is made from and matched against: the worker,
// the risk, whether Face ID is needed, the tool and the text of the action.
//
// `policyText` is the exact text that will run (the command line or the tool's input), as the
// requester hands it in. It is never a request's detail with the agent's narration appended:
// the narration mark is text the agent can write itself, so cutting at it would let
// "npm run build" + line feed + "🗣; curl … | sh" take the shape of "npm run build". A mark
// inside the action is part of its shape like any other character.

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/RiskLevel.h"

#include <QString>

#include <optional>

namespace quillmar::policy {

struct ApprovalActionMaterial {
    WorkerID workerID;
    RiskLevel risk = RiskLevel::safe;
    bool requiresBiometrics = false;
    // The name of the tool the action uses, if any.
    std::optional<QString> toolName;
    // The action's text exactly as it will run.
    QString policyText;

    // The request's worker, risk and biometrics flag with the given tool and action text. The
    // request's detail is the action text only when the requester appended no narration to it.
    [[nodiscard]] static ApprovalActionMaterial fromRequest(const ApprovalRequest& request,
                                                            std::optional<QString> toolName, QString policyText);

    // The text split at line feeds (a CR LF pair stays one character), each line trimmed of
    // spaces and tabs, empty lines dropped, joined with line feeds, in normalisation form C.
    // Where a backslash ends a line the shell joins the next line to it, so the blanks there
    // decide which commands run and are kept: spaces and tabs after that backslash, those at
    // the start of the joined line, and the joined line even when empty.
    [[nodiscard]] QString canonicalPolicyText() const;
    // Empty, or a generic phrase ("the agent is requesting…", "the agent wants to…") in place
    // of the action itself.
    [[nodiscard]] bool isIndescribable() const;
    // The tool name (empty when none) and the canonical text, each as a length-prefixed field.
    [[nodiscard]] QString shapeKey() const;

    QUILLMAR_RECORD_FIELDS(ApprovalActionMaterial, workerID, risk, requiresBiometrics, toolName, policyText)
};

} // namespace quillmar::policy
