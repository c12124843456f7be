#pragma once
// Checks a workflow machine before anything runs it and lists everything it finds wrong,
// in a fixed order. A machine with an error must not run: the runner refuses it and the
// catalog mirror leaves it out. Warnings name declarations that have no effect.
//
// A pure function of the machine; it never fails and never stops at the first problem. Its
// fixed sets are built once; any thread may call it.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Workflow/WorkflowMachine.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct WorkflowMachineIssue {
    QUILLMAR_NESTED_ENUM(Severity, error, warning)

    Severity severity = Severity::error;
    // The machine's id as stored (not trimmed, so possibly empty).
    QString machineID;
    // None for issues about the machine as a whole.
    std::optional<QString> stateID;
    // One English sentence.
    QString message;

    // "[error] qm.machine.invoice.v1#review: state 'review' is unreachable from 'extract'".
    [[nodiscard]] QString description() const;

    QUILLMAR_RECORD_FIELDS(WorkflowMachineIssue, severity, machineID, stateID, message)
};

class WorkflowMachineValidator {
public:
    WorkflowMachineValidator() = delete;

    static constexpr qint64 kSupportedSchemaVersion = 1;
    static constexpr qsizetype kMaxStates = 64;
    static constexpr qsizetype kMaxTransitionsPerEvent = 8;
    static constexpr qint64 kMinAfterSeconds = 5;

    // Statechart features the machine notation does not have.
    [[nodiscard]] static const QSet<QString>& unsupportedKeys();
    // "approval.approved", "approval.declined", "approval.expired".
    [[nodiscard]] static const QStringList& approvalOutcomes();
    // The approval outcomes, "human.resolved" and "human.cancelled".
    [[nodiscard]] static const QSet<QString>& personEvents();
    // The guard function names in text order, joined with ", ".
    [[nodiscard]] static const QString& guardNames();

    // Every issue, machine checks first, then each state in `stateOrder`. `rawStateKeys` holds,
    // by state id, the member names its JSON object used (nested ones as dotted paths such as
    // "invoke.src"); only the unsupported keys among them are reported.
    [[nodiscard]] static QList<WorkflowMachineIssue> validate(const WorkflowMachine& machine,
                                                              const QMap<QString, QSet<QString>>& rawStateKeys = {});
    // The errors of `validate`, in the same order.
    [[nodiscard]] static QList<WorkflowMachineIssue> errors(const WorkflowMachine& machine,
                                                            const QMap<QString, QSet<QString>>& rawStateKeys = {});
};

} // namespace quillmar
