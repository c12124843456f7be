#pragma once
// Checks one job contract for defects its JSON coding lets through: repeated slot ids,
// connector slots without an integration or naming one that is unknown or not injected,
// unknown document schemas, badly written file extensions, artifact types the reader cannot
// render, inputs that cannot be gated, missing outputs and unknown capabilities. It reads no
// files and keeps no state; it rejects nothing and returns its findings in a fixed order.
//
// It lives beside the solutions rather than the contracts because it reads the solution and
// the solution job through which a contract is offered.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Jobs/JobContract.h"
#include "models/Solutions/Solution.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quillmar {

struct JobContractIssue {
    QUILLMAR_NESTED_ENUM(Severity, error, warning)

    Severity severity = Severity::error;
    // The contract the finding is about.
    QString contractID;
    // The slot the finding is about; none for findings about the whole contract.
    std::optional<QString> slotID;
    // One English sentence.
    QString message;

    JobContractIssue() = default;
    JobContractIssue(Severity severity, QString contractID, std::optional<QString> slotID, QString message);

    // "[error] disk-report@1#files: <message>"; without a slot id there is no "#…" part.
    [[nodiscard]] QString description() const;

    QUILLMAR_RECORD_FIELDS(JobContractIssue, severity, contractID, slotID, message)
};

class JobContractValidator {
public:
    JobContractValidator() = delete;

    // "markdown", "html", "table", "json" (exact letter case).
    [[nodiscard]] static const QSet<QString>& renderableArtifactTypes();

    // The findings, in this order: repeated input ids, repeated output ids, each input's
    // checks, "no outputs" or each output's checks, unknown capabilities. `solution` and `job`
    // are the solution and its job that offer the contract; only when both are given is a
    // connector checked against their injection lists. `knownIntegrationIDs` are the
    // integrations a connector slot may name, `knownSchemaIDs` the document schemas a slot
    // may name, and `runActionConnectorIDs` the connectors this computer can carry out an
    // action on a finished output for.
    [[nodiscard]] static QList<JobContractIssue> validate(const JobContract& contract, const Solution* solution,
                                                          const SolutionJob* job,
                                                          const QSet<QString>& knownIntegrationIDs,
                                                          const QSet<QString>& knownSchemaIDs,
                                                          const QSet<QString>& runActionConnectorIDs);
};

} // namespace quillmar
