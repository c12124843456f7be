#pragma once
// How starting a supervisor on a remote host fails, each case with the sentence the user reads.

#include "models/Foundation/Error.h"

#include <QString>

namespace quillmar::remote {

enum class RemoteSupervisorErrorCode {
    identityStagingFailed,
    identityDeliveryFailed,
    startFailed,
    neverAnnouncedItself,
};

class RemoteSupervisorError : public ErrorWithCode<RemoteSupervisorErrorCode> {
public:
    [[nodiscard]] static RemoteSupervisorError identityStagingFailed(const QString& detail);
    [[nodiscard]] static RemoteSupervisorError identityDeliveryFailed(const QString& detail);
    [[nodiscard]] static RemoteSupervisorError startFailed(const QString& detail);
    // `detail`: the last lines of the container's log; none reads "(nothing)".
    [[nodiscard]] static RemoteSupervisorError neverAnnouncedItself(const QString& detail);

    [[nodiscard]] const QString& sentence() const noexcept { return message(); }
    [[nodiscard]] const QString& detail() const noexcept { return m_detail; }

    friend bool operator==(const RemoteSupervisorError& a, const RemoteSupervisorError& b)
    {
        return a.code() == b.code() && a.m_detail == b.m_detail;
    }

private:
    RemoteSupervisorError(RemoteSupervisorErrorCode code, QString message, QString detail);
    QString m_detail;
};

} // namespace quillmar::remote
