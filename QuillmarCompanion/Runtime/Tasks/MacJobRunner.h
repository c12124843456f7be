#pragma once
// One command job of a session run natively here: its named inputs copied out of the
// session's inbox into a fresh job folder under the private temporary folder, the command run
// there through "/usr/bin/env" under a time limit, its tool lines turned into progress and its
// other lines into the log, its named outputs copied back into the session's outbox. The job
// never sees the session's workspace; the job folder goes at the end on every path.
//
// Main thread only; staging and collecting read and write the disk synchronously.

#include "QuillmarCompanion/Runtime/Ports/IMacJobRunner.h"

namespace quillmar::runtime {

class MacJobRunner final : public IMacJobRunner {
public:
    // The most bytes the inputs of one run may hold together.
    static constexpr qint64 kInputLimit = 26'214'400;

    QCoro::Task<JobRunOutcome> run(workspaces::SessionWorkspace workspace, MacJobRequest request) override;

    // Whether `name` names a file of a folder and nothing else: not empty, ".", "..", and
    // without "/" or NUL.
    [[nodiscard]] static bool isPlainName(const QString& name);
};

} // namespace quillmar::runtime
