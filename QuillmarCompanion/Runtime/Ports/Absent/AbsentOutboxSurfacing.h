#pragma once
// Stand-in until the outbox surfacing is built: nothing is shown, nothing was shown.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IOutboxSurfacing.h"

namespace quillmar::runtime {

class AbsentOutboxSurfacing final : public IOutboxSurfacing {
public:
    AbsentOutboxSurfacing();
    QCoro::Task<void> surfaceOutbox(WorkerID worker) override;
    QSet<QString> surfacedNames(const WorkerID&) const override { return {}; }
    void forgetWorker(const WorkerID&) override {}
    void forgetSession(const WorkSessionID&, const QList<WorkerID>&) override {}

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
