/*
 * Pure helpers without shared state, used before a request is built or an event is sent.
 */
#include "QuillmarCompanion/AutomationSources/SourceRequests.h"

#include "QuillmarCore/Http/HttpClient.h"

#include <QUuid>

namespace quillmar::automationsources::detail {

QString encodePathPiece(const QString& text)
{
    // The slash is left alone, so "a/b" stays two path segments; a percent sign is encoded, so
    // already encoded text gets encoded twice.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&'()*+,;=:@/")));
}

bool baseAllowsCredential(const QUrl& base)
{
    if (!base.isValid())
        return false;
    const QString scheme = base.scheme().toLower();
    if (scheme == u"https")
        return true;
    return scheme == u"http" && http::isLoopbackHost(base.host());
}

QString newEventID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace quillmar::automationsources::detail
