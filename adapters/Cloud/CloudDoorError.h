#pragma once
// The refusals of door operations: a door another client made, and a group still attached
// to something when it was to be deleted, and one that outlived its server for another reason.

#include "models/Foundation/Error.h"

namespace quillmar::cloud {

enum class CloudDoorErrorCode { notOursToChange, stillInUse, leftBehind };

class CloudDoorError : public ErrorWithCode<CloudDoorErrorCode> {
public:
    [[nodiscard]] static CloudDoorError notOursToChange(const QString& reason);
    [[nodiscard]] static CloudDoorError stillInUse(const QString& groupID);
    // The server is gone but its firewall group could not be deleted, for the reason given.
    [[nodiscard]] static CloudDoorError leftBehind(const QString& groupID, const QString& reason);

    // The reason or the group ID of the case.
    [[nodiscard]] const QString& text() const noexcept { return m_text; }

    friend bool operator==(const CloudDoorError& a, const CloudDoorError& b)
    {
        return a.code() == b.code() && a.m_text == b.m_text;
    }

private:
    CloudDoorError(CloudDoorErrorCode code, QString message, QString text);
    QString m_text;
};

} // namespace quillmar::cloud
