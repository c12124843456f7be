#pragma once
// The hand-off owner as the pump and the upkeep see it: it knows no session's agent and writes
// the acknowledgements and usage-limit checks it is given into the log.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IHandoff.h"

#include <functional>

namespace quillmar::runtime::tests {

// Written as "receiveHandoffAck <worker, 8 characters> <label's first 40 characters>" and
// "checkUsageLimitResets @<unix seconds>", with " <what `probe` saw>" when the test gives one.
class RecordingHandoff final : public IHandoff {
public:
    explicit RecordingHandoff(CallLog log);
    ~RecordingHandoff() override;

    std::optional<QString> currentAgent(const WorkSession& session) override;
    QCoro::Task<void> receiveHandoffAck(QString label, WorkerID worker) override;
    QCoro::Task<void> checkUsageLimitResets(Date now) override;

    CallLog log;
    std::function<QString()> probe;
};

} // namespace quillmar::runtime::tests
