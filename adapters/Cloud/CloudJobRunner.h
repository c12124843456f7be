#pragma once
// One command job carried through the cloud sandbox bridge: a fresh sandbox, the job's inputs
// sent from the case's inbox (25 MiB in all at most), the argument vector run with a fixed
// 600 s limit, and the declared outputs brought back into the case's outbox. It never throws:
// every failure is the result's one sentence. The sandbox it created is handed to a deletion
// task on every path after its creation, and the result never waits for that deletion.
//
// Where it is stricter than the plain recipe:
// - an input is read, and an output saved, only under a plain relative name (no "/" at the
//   start, no empty, "." or ".." part) inside "inbox" and "outbox"; any other name is a
//   failure to read or to save;
// - an output is saved without following a link (neither the outbox, a sub-folder nor the
//   file itself may be one) and replaces a regular file only;
// - an input's size is checked against what is left of the cap before it is read.
//
// A value; main thread.

#include "adapters/Cloud/CloudflareSandboxClient.h"

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include <qcorotask.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::cloud {

struct JobRunResult {
    // "outbox/" + the name of each output saved, in the order of the outputs.
    QStringList produced;
    // The command's standard output; empty when the run never got that far.
    QString output;
    // What went wrong; none when the job succeeded.
    std::optional<QString> error;

    friend bool operator==(const JobRunResult&, const JobRunResult&) = default;
};

class CloudJobRunner {
public:
    static constexpr qint64 kMaxInputBytes = 26'214'400;
    static constexpr double kTimeLimitSeconds = 600;

    // Takes the deletion task of a run (empty: it runs detached, and its end is nobody's).
    using DeletionLauncher = std::function<void(QCoro::Task<void>)>;

    CloudJobRunner(CloudflareSandboxClient client, workspaces::SessionWorkspace workspace,
                   DeletionLauncher launchDeletion = {});

    // `inputs`: names staged under the inbox; `outputs`: names expected in the outbox.
    [[nodiscard]] QCoro::Task<JobRunResult> run(QStringList inputs, QStringList argv, QStringList outputs) const;

private:
    CloudflareSandboxClient m_client;
    workspaces::SessionWorkspace m_workspace;
    DeletionLauncher m_launchDeletion;
};

} // namespace quillmar::cloud
