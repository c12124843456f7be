/*
 * Pairs each failure code with a full sentence for the user that ends in the given detail. The raw
 * detail is also kept on its own, because equality compares the code and the detail and leaves the
 * sentence out.
 */
#include "adapters/Remote/RemoteSupervisorError.h"

namespace quillmar::remote {

RemoteSupervisorError::RemoteSupervisorError(RemoteSupervisorErrorCode code, QString message, QString detail)
    : ErrorWithCode(code, std::move(message)), m_detail(std::move(detail))
{
}

RemoteSupervisorError RemoteSupervisorError::identityStagingFailed(const QString& detail)
{
    return {RemoteSupervisorErrorCode::identityStagingFailed,
            u"This computer couldn't stage the supervisor's identity file: " + detail, detail};
}

RemoteSupervisorError RemoteSupervisorError::identityDeliveryFailed(const QString& detail)
{
    return {RemoteSupervisorErrorCode::identityDeliveryFailed,
            u"Couldn't hand the supervisor's identity to that box: " + detail, detail};
}

RemoteSupervisorError RemoteSupervisorError::startFailed(const QString& detail)
{
    return {RemoteSupervisorErrorCode::startFailed,
            u"The supervisor container wouldn't start on that box: " + detail, detail};
}

RemoteSupervisorError RemoteSupervisorError::neverAnnouncedItself(const QString& detail)
{
    // With an empty log the sentence would stop at its colon, so it reads "(nothing)" there, while
    // `detail()` still returns the empty string.
    return {RemoteSupervisorErrorCode::neverAnnouncedItself,
            u"The supervisor container started on that box but never said who it is. Its log said: "
                + (detail.isEmpty() ? QStringLiteral("(nothing)") : detail),
            detail};
}

} // namespace quillmar::remote
