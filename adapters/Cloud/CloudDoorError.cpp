/*
 * Builds the refusals of door operations, each pairing a code with a sentence to show and keeping
 * the bare detail apart, so that callers need not parse it.
 */
#include "adapters/Cloud/CloudDoorError.h"

namespace quillmar::cloud {

CloudDoorError::CloudDoorError(CloudDoorErrorCode code, QString message, QString text)
    : ErrorWithCode(code, std::move(message)), m_text(std::move(text))
{
}

CloudDoorError CloudDoorError::notOursToChange(const QString& reason)
{
    // The full stop is added here: "sg-1 belongs to aws" comes in without one.
    return CloudDoorError(CloudDoorErrorCode::notOursToChange,
                          u"Quillmar won’t change that firewall group — " + reason + u'.', reason);
}

CloudDoorError CloudDoorError::stillInUse(const QString& groupID)
{
    return CloudDoorError(CloudDoorErrorCode::stillInUse,
                          u"The firewall group " + groupID + u" is still attached to something, so it wasn’t deleted.",
                          groupID);
}

CloudDoorError CloudDoorError::leftBehind(const QString& groupID, const QString& reason)
{
    // Here the reason ends the sentence itself, and only the group ID is kept as the text.
    return CloudDoorError(CloudDoorErrorCode::leftBehind,
                          u"The firewall group " + groupID + u" couldn’t be deleted: " + reason, groupID);
}

} // namespace quillmar::cloud
