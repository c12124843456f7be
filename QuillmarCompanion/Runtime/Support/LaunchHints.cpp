/*
 * Turns the bytes of a spawn's control file into a session to join and a launch intent, dropping a
 * value it cannot use instead of failing. `readControlFile` parses the object once and reads each
 * member through `stringMember`, so a missing member and one of another type look the same. The
 * option members go through `launchSpawnMetadata`, which rebuilds accepted values in a normal
 * form. No state is kept between calls.
 */
#include "QuillmarCompanion/Runtime/Support/LaunchHints.h"

#include "models/Automation/RuntimePreference.h"
#include "models/Sessions/SharedContext.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace quillmar::runtime {

namespace {

const QStringList kMemoryPreferences{QStringLiteral("off"), QStringLiteral("session"), QStringLiteral("solution"),
                                     QStringLiteral("both")};

std::optional<QString> stringMember(const QJsonObject& object, QStringView name)
{
    // A missing member comes back as an undefined value, which fails the string test too. A JSON
    // `true` is not the string "true" and gives nothing.
    const QJsonValue value = object.value(name);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> nonEmpty(std::optional<QString> text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<qint64> positiveWholeNumber(QStringView text)
{
    QStringView digits = text;
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    // `toLongLong` alone would accept surrounding spaces, so the digits are checked first. "+7"
    // gives 7; "-7" passes this loop and falls at the sign test below; "+" has no digits left and
    // is refused above.
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (!ok || number <= 0)
        return std::nullopt;
    return number;
}

StringMap launchSpawnMetadata(const QJsonObject& object)
{
    StringMap metadata;
    if (stringMember(object, u"computerUse") == u"true")
        metadata.insert(QStringLiteral("computerUse"), QStringLiteral("true"));
    if (const std::optional<QString> squad = stringMember(object, u"squadConcurrency")) {
        // The number is written back from its value, not copied: " +08 " is stored as "8".
        if (const std::optional<qint64> number = positiveWholeNumber(squad->trimmed()))
            metadata.insert(QStringLiteral("squadConcurrency"), QString::number(*number));
    }
    if (const std::optional<QString> memory = stringMember(object, u"memory")) {
        if (kMemoryPreferences.contains(memory->trimmed()))
            metadata.insert(QStringLiteral("memory"), memory->trimmed());
    }
    if (const std::optional<QString> alsoKnows = stringMember(object, SharedContext::key)) {
        if (const std::optional<QString> value =
                SharedContext::variableValue(alsoKnows->split(u','), std::nullopt))
            metadata.insert(SharedContext::key.toString(), *value);
    }
    return metadata;
}

ControlFileHints readControlFile(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();

    ControlFileHints hints;
    PendingSessionHint session;
    if (const std::optional<QString> id = stringMember(object, u"sessionID")) {
        session.sessionID = WorkSessionID::fromString(*id);
    }
    session.name = nonEmpty(stringMember(object, u"name"));
    // An empty name counts as no name, so a file with neither an id nor a name leaves
    // `hints.session` unset.
    if (session.sessionID || session.name)
        hints.session = session;

    LaunchIntent intent;
    intent.contractID = nonEmpty(stringMember(object, u"contractID"));
    if (const std::optional<QString> runtime = stringMember(object, u"runtime")) {
        if (const std::optional<RuntimePreference> preference = RuntimePreference::parseShortForm(*runtime))
            intent.runtimePreference = *preference;
    }
    intent.spawnMetadata = launchSpawnMetadata(object);
    // A surface that is named but not recognised becomes `unknown`; an absent one keeps the
    // intent's default.
    if (const std::optional<QString> surface = stringMember(object, u"surface"))
        intent.sourceSurface = enumFromRawValue<LaunchSurface>(*surface).value_or(LaunchSurface::unknown);
    if (!(intent == LaunchIntent{}))
        hints.launch = intent;
    return hints;
}

} // namespace quillmar::runtime
