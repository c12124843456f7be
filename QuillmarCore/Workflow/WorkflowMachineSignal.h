#pragma once
// The notices the engine sends about machine runs, and the one interface that receives them
// (the workflow task projector). Value records, copied freely.

#include "models/AutomationRules/Automation.h"
#include "models/Workflow/WorkflowMachine.h"
#include "models/Workflow/WorkflowRunState.h"

#include <qcorotask.h>

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar::workflow {

struct WorkflowMachineSignal {
    // The run entered a state; `state` is the run state after entering, `journal` all of it.
    struct Entered {
        QString runID;
        Automation automation;
        QString stateID;
        WorkflowRunState state;
        QList<WorkflowJournalEntry> journal;
        friend bool operator==(const Entered&, const Entered&) = default;
    };
    // The run waits in a state for a person.
    struct NeedsHuman {
        QString runID;
        Automation automation;
        QString stateID;
        std::optional<QString> prompt;
        bool isApproval = false;
        friend bool operator==(const NeedsHuman&, const NeedsHuman&) = default;
    };
    // The run ended; `error` is present when it ended in failure.
    struct Finished {
        QString runID;
        Automation automation;
        WorkflowOutcome outcome = WorkflowOutcome::done;
        std::optional<QString> error;
        QList<WorkflowJournalEntry> journal;
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    // The run was closed without finishing and will not go on.
    struct Abandoned {
        QString runID;
        QString reason;
        friend bool operator==(const Abandoned&, const Abandoned&) = default;
    };

    std::variant<Entered, NeedsHuman, Finished, Abandoned> value;

    [[nodiscard]] const QString& runID() const
    {
        return std::visit([](const auto& signal) -> const QString& { return signal.runID; }, value);
    }

    friend bool operator==(const WorkflowMachineSignal&, const WorkflowMachineSignal&) = default;
};

// Held weakly by the engine; the caller awaits each notice.
class WorkflowMachineObserving {
public:
    virtual ~WorkflowMachineObserving() = default;
    [[nodiscard]] virtual QCoro::Task<> observe(WorkflowMachineSignal signal) = 0;
};

} // namespace quillmar::workflow
