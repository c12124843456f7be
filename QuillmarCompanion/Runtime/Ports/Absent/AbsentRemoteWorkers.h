#pragma once
// Stand-in until the cloud servers are built: no server is terminated, and the note says so,
// so the status line never claims a server went.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteWorkers.h"

namespace quillmar::runtime {

class AbsentRemoteWorkers final : public IRemoteWorkers {
public:
    AbsentRemoteWorkers()
        : m_notice(QStringLiteral("cloud"), QStringLiteral("cloud server not terminated"),
                   QStringLiteral("the cloud servers"))
    {
    }
    QCoro::Task<std::optional<QString>> terminateCloudBox(QString, QString, std::optional<QString>,
                                                          std::optional<CloudBoxDoor>) override
    {
        m_notice.note();
        co_return QStringLiteral("Deleted the worker, but its cloud server couldn’t be reached from here — "
                                 "terminate it with its provider.");
    }

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
