#include "QuillmarCore/Capture/CaptureIngress.h"

#include "models/Sessions/WorkSession.h"
#include "models/StrictJson/StrictJson.h"
#include "protocol/Crypto/SecureRandom.h"

#include <QByteArray>

#include <algorithm>

namespace quillmar {

namespace {

constexpr qsizetype kTokenBytes = 32;

bool isBlankOrTab(QChar c) { return c == u' ' || c == u'\t'; }

} // namespace

QList<CaptureCase> CaptureIngress::cases(const QList<WorkSession>& sessions, qsizetype limit)
{
    QList<const WorkSession*> open;
    open.reserve(sessions.size());
    for (const WorkSession& session : sessions) {
        if (session.status != WorkSessionStatus::archived)
            open.append(&session);
    }
    std::stable_sort(open.begin(), open.end(),
                     [](const WorkSession* a, const WorkSession* b) { return a->updatedAt > b->updatedAt; });
    const qsizetype count = std::min(std::max<qsizetype>(limit, 0), open.size());
    QList<CaptureCase> out;
    out.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        out.append(CaptureCase{open.at(i)->id.description(), open.at(i)->name});
    return out;
}

std::optional<QString> CaptureIngress::bearerToken(const std::optional<QString>& authorization)
{
    if (!authorization)
        return std::nullopt;
    const QStringView value(*authorization);
    qsizetype start = 0;
    while (start < value.size() && value.at(start) == u' ')
        ++start;
    const qsizetype space = value.indexOf(u' ', start);
    // A second piece needs a space after the first and something after that space.
    if (start == value.size() || space < 0 || space + 1 == value.size())
        return std::nullopt;
    if (value.sliced(start, space - start).toString().toLower() != u"bearer")
        return std::nullopt;
    QStringView token = value.sliced(space + 1);
    while (!token.isEmpty() && isBlankOrTab(token.front()))
        token = token.sliced(1);
    while (!token.isEmpty() && isBlankOrTab(token.back()))
        token.chop(1);
    if (token.isEmpty())
        return std::nullopt;
    return token.toString();
}

bool CaptureIngress::tokensMatch(const std::optional<QString>& presented, const std::optional<QString>& expected)
{
    if (!presented || !expected || presented->isEmpty() || expected->isEmpty())
        return false;
    const QByteArray a = presented->toUtf8();
    const QByteArray b = expected->toUtf8();
    if (a.size() != b.size())
        return false;
    // Every byte is looked at, whatever the content, so the time tells nothing of where the
    // tokens differ.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i)) ^ static_cast<unsigned char>(b.at(i));
    return difference == 0;
}

BrowserCapture CaptureIngress::decodeCapture(QByteArrayView json)
{
    // One reading of the text first: a duplicate key or a lone surrogate is no capture.
    (void)strictjson::parse(json);
    BrowserCapture capture = decodeJson<BrowserCapture>(json.toByteArray());
    if (!capture.hasTitleOrURL())
        throw DecodingError(DecodingErrorKind::dataCorrupted, QString(), QStringLiteral("a capture needs a title or a URL"));
    return capture;
}

QString CaptureIngress::mintToken()
{
    return crypto::SecureRandom::token(kTokenBytes);
}

} // namespace quillmar
