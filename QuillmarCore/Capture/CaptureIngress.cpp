/*
 * Picks the cases to offer, turns a capture's JSON into a checked value and mints tokens, keeping
 * no state between calls. Bad capture input is reported by an exception, so callers of
 * decodeCapture must be ready to catch it.
 */
#include "QuillmarCore/Capture/CaptureIngress.h"

#include "models/Sessions/WorkSession.h"
#include "models/StrictJson/StrictJson.h"
#include "protocol/Crypto/SecureRandom.h"

#include <QByteArray>

#include <algorithm>

namespace quillmar {

namespace {

constexpr qsizetype kTokenBytes = 32;

} // namespace

QList<CaptureCase> CaptureIngress::cases(const QList<WorkSession>& sessions, qsizetype limit)
{
    // Pointers spare copying whole sessions while sorting; they point into `sessions`, which must
    // stay unchanged until the cases are built.
    QList<const WorkSession*> open;
    open.reserve(sessions.size());
    for (const WorkSession& session : sessions) {
        if (session.status != WorkSessionStatus::archived)
            open.append(&session);
    }
    std::stable_sort(open.begin(), open.end(),
                     [](const WorkSession* a, const WorkSession* b) { return a->updatedAt > b->updatedAt; });
    // Clamped at 0 first, so a limit of -3 gives 0 rather than a negative count; a limit of 25
    // with 4 open sessions gives 4.
    const qsizetype count = std::min(std::max<qsizetype>(limit, 0), open.size());
    QList<CaptureCase> out;
    out.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        out.append(CaptureCase{open.at(i)->id.description(), open.at(i)->name});
    return out;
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
