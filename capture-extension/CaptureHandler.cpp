/*
 * Turns each native-messaging message into one reply. handleRequest() hands the bytes to
 * replyTo(), which refuses unreadable text, tries the ping, cases and probe requests in that order
 * and treats any other object as a capture. complete() then cuts the reply to the size limit and
 * writes it as a frame. The container and its suite are consulted anew for each request, and the
 * only member is the output descriptor.
 */
#include "CaptureHandler.h"

#include "models/StrictJson/StrictJson.h"

#include "NativeMessaging.h"

#include "QuillmarCore/Capture/CaptureContainer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <algorithm>
#include <memory>

namespace quillmar::capturehost {

QUILLMAR_LOGGING_CATEGORY(lcSafariCapture, "com.dallowmere.QuillmarCompanion", "safari-capture")

namespace {

QJsonObject accepted(const QString& member, const QJsonValue& value)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {member, value}};
}

// A kind member counts only as the JSON value true.
bool holdsTrue(const QJsonObject& message, QStringView member)
{
    // A missing member is no boolean and reads as false. {"ping":1} therefore matches no kind and
    // ends up as a capture.
    const QJsonValue value = message.value(member);
    return value.isBool() && value.toBool();
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The leading cases whose reply fits, most recently updated first as the companion listed them.
QJsonArray fittedCases(const QJsonArray& cases, qsizetype budget)
{
    QJsonArray kept;
    qsizetype used = 0;
    for (const QJsonValue& entry : cases) {
        // Each entry after the first also costs one byte for its comma. With entries of 10 bytes
        // and a budget of 21, two fit: 10, then 11 more.
        const qsizetype size = compact(entry.toObject()).size() + (kept.isEmpty() ? 0 : 1);
        // Stops rather than skips, so a shorter case further down never takes the place of a more
        // recent one.
        if (used + size > budget)
            break;
        used += size;
        kept.append(entry);
    }
    return kept;
}

} // namespace

bool CaptureHandler::handleRequest(QByteArrayView message) const
{
    return complete(replyTo(message));
}

QJsonObject CaptureHandler::replyTo(QByteArrayView message)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message.toByteArray(), &error);
    // A message with more than one reading (a duplicate key, a lone surrogate escape) is
    // refused as the companion's capture server refuses it: {"ping":false,"ping":true} is no
    // ping, and no capture is dropped from text the companion would read otherwise.
    if (error.error != QJsonParseError::NoError || !document.isObject() || !strictjson::hasOneReading(message))
        return refusal(kUnreadableSentence);
    const QJsonObject object = document.object();
    // The first kind that holds wins: a message with both ping and probe true gets just the pong.
    // A ping is answered before any look at the container, so it succeeds even without shared
    // storage.
    if (holdsTrue(object, u"ping"))
        return accepted(QStringLiteral("pong"), true);
    if (holdsTrue(object, u"cases")) {
        // Asked first so that missing storage is reported as such; without this check it could
        // pass for an empty case list, which is a valid reply.
        if (!incomingFolder())
            return refusal(kNoStorageSentence);
        QJsonArray cases;
        for (const CaptureCase& one : sharedCases())
            cases.append(QJsonObject{{QStringLiteral("id"), one.id}, {QStringLiteral("name"), one.name}});
        return accepted(QStringLiteral("cases"), cases);
    }
    if (holdsTrue(object, u"probe")) {
        if (!incomingFolder())
            return refusal(kNoStorageSentence);
        const std::optional<Readiness> known = readiness();
        // Only a stated "false" refuses the probe. An unknown state passes, so a suite that is
        // missing or has no ready value does not block captures.
        if (known && !known->ready)
            return refusal(known->sentence);
        return accepted(QStringLiteral("transport"), kTransport.toString());
    }
    return dropCapture(object);
}

std::optional<QString> CaptureHandler::incomingFolder()
{
    return CaptureContainer::incomingFolder();
}

std::optional<CaptureHandler::Readiness> CaptureHandler::readiness()
{
    const std::unique_ptr<QSettings> suite = CaptureContainer::openSuite(CaptureContainer::SuiteFile::existingOnly);
    // No suite means unknown, which is not the same as not ready.
    if (!suite)
        return std::nullopt;
    // INI keeps the companion's boolean as the text "true" or "false"; anything else was not
    // written by it.
    const QString flag = suite->value(CaptureContainer::kReadyKey.toString()).toString();
    if (flag != u"true" && flag != u"false")
        return std::nullopt;
    Readiness readiness;
    readiness.ready = flag == u"true";
    readiness.sentence = suite->value(CaptureContainer::kReasonKey.toString()).toString();
    // Filled in whatever the flag says, which keeps the sentence from ever being empty.
    if (readiness.sentence.isEmpty())
        readiness.sentence = kNotReadySentence.toString();
    return readiness;
}

QList<CaptureCase> CaptureHandler::sharedCases()
{
    return CaptureContainer::readCaseList();
}

QJsonObject CaptureHandler::dropCapture(const QJsonObject& message)
{
    // Looked up for the storage check and the log line; the write below is given the message
    // alone. Readiness is not consulted here, so a capture is written even when a probe would be
    // refused.
    const std::optional<QString> folder = incomingFolder();
    if (!folder)
        return refusal(kNoStorageSentence);
    if (!CaptureContainer::writeDropFile(message)) {
        qCCritical(lcSafariCapture).noquote()
            << u"safari capture write failed: no drop file could be written and moved into " + *folder;
        return refusal(kHandOverSentence);
    }
    return accepted(QStringLiteral("queued"), true);
}

QJsonObject CaptureHandler::refusal(QStringView sentence)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), sentence.toString()}};
}

bool CaptureHandler::complete(QJsonObject reply) const
{
    return writeFrame(m_output, fittedReply(std::move(reply)));
}

QByteArray CaptureHandler::fittedReply(QJsonObject reply)
{
    // Measured on the encoded bytes, since those are what the frame carries.
    const QByteArray bytes = compact(reply);
    if (bytes.size() <= kMaxReply)
        return bytes;
    const QString casesKey = QStringLiteral("cases");
    if (reply.value(casesKey).isArray()) {
        const QJsonArray cases = reply.value(casesKey).toArray();
        // The list is emptied first so that the reply's size covers everything except the entries,
        // brackets included. What is left of the limit is the budget for entries and commas.
        reply.insert(casesKey, QJsonArray());
        reply.insert(casesKey, fittedCases(cases, kMaxReply - compact(reply).size()));
        return compact(reply);
    }
    // The longest start of the sentence that fits, a surrogate pair kept whole.
    const QString errorKey = QStringLiteral("error");
    const QString sentence = reply.value(errorKey).toString();
    // The size cannot be worked out from the number of characters, as a quote takes two bytes and
    // an accented letter more than one, so each trial is encoded. It overwrites the sentence in
    // the reply.
    const auto encodedWith = [&](qsizetype keep) {
        reply.insert(errorKey, sentence.left(keep));
        return compact(reply);
    };
    // A binary search between a length taken to fit and one known to be too long; the full
    // sentence already failed above. If 5 of 8 units fit, it tries 4 (fits), 6 (too long) and 5
    // (fits), then stops with 5 beside 6.
    qsizetype fits = 0;
    qsizetype over = sentence.size();
    while (over - fits > 1) {
        const qsizetype middle = fits + (over - fits) / 2;
        if (encodedWith(middle).size() <= kMaxReply)
            fits = middle;
        else
            over = middle;
    }
    // A surrogate pair is two units in a QString. If the cut falls between them, the first half
    // goes too, which only shortens the reply.
    if (fits > 0 && sentence.at(fits - 1).isHighSurrogate())
        --fits;
    // Encoded again because the last trial may have been one that was too long.
    return encodedWith(fits);
}

} // namespace quillmar::capturehost
