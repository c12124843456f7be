/*
 * Turns a received message into a typed event. Text is converted to UTF-8 and joins the path for
 * bytes, which parses the JSON, insists on an object with a string type and hands both to
 * fromType() for the choice of event. The small readers at the top replace missing or mistyped
 * members with defaults, so the dispatch needs no error handling of its own.
 */
#include "QuillmarVoice/Live/GPTLiveServerEvent.h"

#include "QuillmarVoice/Live/GPTLiveWire.h"

#include "models/Coding/Coding.h"

#include <QVariant>

#include <cmath>

namespace quillmar::voice {

namespace {

// A missing key, a null and a number all take the fallback, whereas an empty string that is
// present is returned as it is.
QString stringMember(const QJsonObject& object, QStringView key, const QString& fallback = {})
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

// Anything but an object becomes an empty one, so reads of nested members simply find nothing and
// use their defaults.
QJsonObject objectMember(const QJsonObject& object, QStringView key)
{
    return object.value(key).toObject();
}

// A JSON integer as it stands, any other number truncated toward zero; none for a value that
// is no number, not finite or outside the signed 64-bit range.
std::optional<qint64> integerMember(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // An integer is taken directly because a double is exact only up to 2^53: 9007199254740993
    // would come back as 9007199254740992.
    const QVariant exact = value.toVariant();
    if (exact.typeId() == QMetaType::LongLong)
        return exact.toLongLong();
    // Rounding goes toward zero, so 12.9 gives 12 and -12.9 gives -12.
    const double number = std::trunc(value.toDouble());
    // 2^63 is exactly representable; every double below it and at least -2^63 fits.
    constexpr double kLimit = 9223372036854775808.0;
    // This has to come before the cast, since converting a double that does not fit the integer
    // type is undefined behaviour.
    if (!std::isfinite(number) || number >= kLimit || number < -kLimit)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// The optional keeps "not sent" apart from 0. Closed passes that difference on, while UsageUpdated
// turns both into 0.
std::optional<double> numberMember(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

// A missing member, a value that is no string and malformed Base64 all give an empty array.
QByteArray base64Member(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return {};
    // Without the abort flag Qt skips invalid characters and decodes the rest, which would yield
    // shifted, wrong audio bytes instead of a failure.
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                  QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Latin-1 turns characters beyond it into '?', which is no Base64 digit, so those fail too.
    return decoded ? *decoded : QByteArray();
}

} // namespace

std::optional<GPTLiveServerEvent> GPTLiveServerEvent::fromData(QByteArrayView data)
{
    QJsonValue parsed;
    // Only DecodingError means "no event"; any other exception passes through to the caller.
    try {
        parsed = parseJson(data);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    if (!parsed.isObject())
        return std::nullopt;
    const QJsonObject object = parsed.toObject();
    const QJsonValue type = object.value(u"type");
    if (!type.isString())
        return std::nullopt;
    return fromType(type.toString(), object);
}

std::optional<GPTLiveServerEvent> GPTLiveServerEvent::fromText(const QString& text)
{
    return fromData(text.toUtf8());
}

// Types are compared exactly, including case. The order matters only at the end, where the
// acknowledgement set and then Unknown catch what no branch above has claimed.
GPTLiveServerEvent GPTLiveServerEvent::fromType(const QString& type, const QJsonObject& json)
{
    using namespace GPTLiveWire::ServerType;
    if (type == started) {
        const QJsonObject session = objectMember(json, u"session");
        return {Started{stringMember(session, u"id"), integerMember(session, u"expires_at")}};
    }
    if (type == outputAudioDelta)
        return {OutputAudio{base64Member(json, u"delta")}};
    if (type == inputTranscriptDelta) {
        return {InputTranscript{stringMember(json, u"delta"), integerMember(json, u"start_ms").value_or(0),
                                integerMember(json, u"end_ms").value_or(0)}};
    }
    if (type == outputTranscriptDelta) {
        return {OutputTranscript{stringMember(json, u"delta"), integerMember(json, u"start_ms").value_or(0),
                                 integerMember(json, u"end_ms").value_or(0)}};
    }
    // The id and target sit in the nested "delegation" object, but the offset is read from the top
    // level of the message.
    if (type == delegationCreated) {
        const QJsonObject delegation = objectMember(json, u"delegation");
        return {DelegationCreated{stringMember(delegation, u"id"), stringMember(delegation, u"target"),
                                  integerMember(json, u"offset_ms").value_or(0)}};
    }
    if (type == usageUpdated)
        return {UsageUpdated{numberMember(objectMember(json, u"usage"), u"seconds").value_or(0)}};
    if (type == closed)
        return {Closed{stringMember(json, u"reason"), numberMember(objectMember(json, u"usage"), u"seconds")}};
    // The details are nested under "error". The substitute message applies when none is sent as a
    // string; an empty message stays empty.
    if (type == error) {
        const QJsonObject details = objectMember(json, u"error");
        return {Error{stringMember(details, u"code"), stringMember(details, u"message", QStringLiteral("Unknown error")),
                      stringMember(details, u"type")}};
    }
    if (type == info)
        return {Info{stringMember(json, u"code"), stringMember(json, u"message")}};
    if (acknowledgements().contains(type))
        return {Acknowledged{type}};
    return {Unknown{type}};
}

// Either field is enough: an unlisted code with the type "insufficient_quota" is fatal. Events of
// another kind give a null pointer and so false.
bool GPTLiveServerEvent::isFatalError() const
{
    const auto* failure = std::get_if<Error>(&event);
    return failure &&
           (GPTLiveWire::fatalErrorCodes().contains(failure->code) || GPTLiveWire::fatalErrorCodes().contains(failure->type));
}

} // namespace quillmar::voice
