#pragma once
// The workflow machines that ship inside the program, so an automation can name a machine
// before any remote catalog has loaded, or when none can. Built once, on first use; any
// thread may read them.

#include "models/Workflow/WorkflowMachine.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

class WorkflowMachineCatalog {
public:
    WorkflowMachineCatalog() = delete;

    // "qm.machine.invoice.v1": extract an invoice that arrived as an attachment with an
    // agent, validate it with a script, ask for approval and mail the report; a person is
    // called in when extraction fails twice or takes 15 minutes, when validation fails or
    // finds no artifact, when a step cannot run anywhere, or when mailing fails.
    [[nodiscard]] static const WorkflowMachine& invoice();
    // Every built-in machine, in catalog order.
    [[nodiscard]] static const QList<WorkflowMachine>& builtIn();
    // The first built-in machine whose id is exactly `id`.
    [[nodiscard]] static std::optional<WorkflowMachine> machine(QStringView id);
};

} // namespace quillmar
