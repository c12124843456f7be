#pragma once
// The refusals of door operations: a door another client made, and a group still attached
// to something when it was to be deleted.

#include "models/Foundation/Error.h"

namespace quillmar::cloud {

enum class CloudDoorErrorCode { notOursToChange, stillInUse };

class CloudDoorError : public ErrorWithCode<CloudDoorErrorCode> {
public:
    [[nodiscard]] static CloudDoorError notOursToChange(const QString& reason);
    [[nodiscard]] static CloudDoorError stillInUse(const QString& groupID);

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
