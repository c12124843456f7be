#include "models/Workers/ModelCallTrouble.h"

namespace quillmar::ModelCallTrouble {

namespace {

constexpr QStringView kRefusedReason = u"the key was refused";

} // namespace

QString reason(std::optional<int> httpStatus, const QString& kind)
{
    if (kind == u"authentication_failed" || httpStatus == 401 || httpStatus == 403)
        return kRefusedReason.toString();
    if (!httpStatus)
        return QStringLiteral("can't reach the model server");
    if (kind == u"rate_limit" || *httpStatus == 429)
        return QStringLiteral("the model server is limiting requests");
    if (kind == u"billing_error")
        return QStringLiteral("the account has no credit left");
    if (*httpStatus == 529)
        return QStringLiteral("the model server is overloaded");
    if (*httpStatus >= 500 && *httpStatus <= 599)
        return u"the model server failed (HTTP " + QString::number(*httpStatus) + u')';
    return u"the model server answered HTTP " + QString::number(*httpStatus);
}

bool isRetry(const QString& message)
{
    return message.startsWith(u"retrying: ");
}

QString retrying(const QString& reason, std::optional<int> attempt, std::optional<int> of)
{
    QString line = u"retrying: " + reason;
    if (attempt && of)
        line += u" (" + QString::number(*attempt) + u'/' + QString::number(*of) + u')';
    if (reason == kRefusedReason)
        line += kKeyRefused.mid(kRefusedReason.size());
    return line;
}

} // namespace quillmar::ModelCallTrouble
