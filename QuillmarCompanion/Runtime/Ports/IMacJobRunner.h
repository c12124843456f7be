#pragma once
// Runs one command job of a session as a process on this computer: its inputs staged from the
// session's inbox, its outputs copied into the session's outbox. Main thread only.

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quillmar::automation {
class AutomationProcessRunner;
}

namespace quillmar::runtime {

// What one run left: the outputs copied ("outbox/<name>", in output order), the command's
// ordinary output lines each ended by "\n", and the sentence of a failure (none on success).
struct JobRunOutcome {
    QStringList produced;
    QString log;
    std::optional<QString> failure;

    [[nodiscard]] bool succeeded() const { return !failure; }
};

struct MacJobRequest {
    // Names of files of the session's inbox.
    QStringList inputs;
    // The command line handed to "/usr/bin/env", the program's name first.
    QStringList arguments;
    // Names the command must write under its "outbox" folder.
    QStringList outputs;
    // Awaited once, after staging and before the process starts, with the runner that can
    // stop it.
    std::function<QCoro::Task<void>(const automation::AutomationProcessRunner&)> onLaunch;
    // Awaited for each stage (a fraction 0…1 and its label, if any) and metric ("key value").
    std::function<QCoro::Task<void>(std::optional<double>, std::optional<QString>)> onProgress;
    // Seconds.
    double timeout = 600;
};

class IMacJobRunner {
public:
    virtual ~IMacJobRunner() = default;
    // Never throws: every failure is the outcome's `failure`.
    [[nodiscard]] virtual QCoro::Task<JobRunOutcome> run(workspaces::SessionWorkspace workspace,
                                                         MacJobRequest request) = 0;
};

} // namespace quillmar::runtime
