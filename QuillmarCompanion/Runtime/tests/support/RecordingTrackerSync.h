#pragma once
// The tracker sync as the test sets it: each case asked is kept, its attempt recorded on the
// session service the way the tracker owner does (when the test gives the service and the
// time), and after `holdMilliseconds` it answers `answer`.

#include "QuillmarCompanion/Runtime/Ports/ITrackerSync.h"

#include "models/Foundation/Date.h"

#include <QList>

#include <functional>
#include <optional>

namespace quillmar::runtime {
class SessionService;
}

namespace quillmar::runtime::tests {

class RecordingTrackerSync final : public ITrackerSync {
public:
    RecordingTrackerSync();
    ~RecordingTrackerSync() override;

    // Kept in `syncs`; the attempt recorded on `service` at `attemptAt()` when both are set.
    QCoro::Task<std::optional<QString>> runTrackerSync(WorkSessionID session) override;

    QList<WorkSessionID> syncs;
    SessionService* service = nullptr;
    std::function<Date()> attemptAt;
    int holdMilliseconds = 0;
    // None: the sync completed.
    std::optional<QString> answer;
};

} // namespace quillmar::runtime::tests
