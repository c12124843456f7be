/*
 * Translates a runtime preference to and from two written forms, a one-key JSON object and a short
 * text, and gives it a display label. The two forms differ in spelling and in detail: the Docker
 * case is "dockerContainer" in JSON but "docker" in short form, and only JSON keeps an empty
 * server id apart from an absent one.
 */
#include "models/Automation/RuntimePreference.h"

#include "models/Coding/Hashing.h"
#include "models/Coding/Text.h"

namespace quillmar {

namespace {

// JSON case names, in case order.
constexpr std::array<std::u16string_view, 6> kRuntimePreferenceCaseNames = {
    u"auto", u"mac", u"container", u"dockerContainer", u"cloud", u"existingWorker",
};

// Shared by shortForm and parseShortForm, so writing and reading agree.
constexpr QStringView kCloudPrefix = u"cloud:";

} // namespace

QString RuntimePreference::shortForm() const
{
    switch (m_kind) {
    case Kind::automatic:
        return QStringLiteral("auto");
    case Kind::mac:
        return QStringLiteral("mac");
    case Kind::container:
        return QStringLiteral("container");
    case Kind::dockerContainer:
        return QStringLiteral("docker");
    case Kind::existingWorker:
        return QStringLiteral("existingWorker");
    case Kind::cloud:
        // An empty id is written like an absent one, so it reads back as absent.
        if (!m_serverID || m_serverID->isEmpty())
            return QStringLiteral("cloud");
        return QString(kCloudPrefix + *m_serverID);
    }
    return QStringLiteral("auto");
}

QString RuntimePreference::label() const
{
    switch (m_kind) {
    case Kind::automatic:
        return QStringLiteral("Automatic");
    case Kind::mac:
        return QStringLiteral("This computer");
    case Kind::container:
        return QStringLiteral("Sandbox container");
    case Kind::dockerContainer:
        return QStringLiteral("Docker container");
    case Kind::existingWorker:
        return QStringLiteral("The worker already running");
    case Kind::cloud:
        if (!m_serverID)
            return QStringLiteral("Cloud");
        return QString(u"Cloud \u00B7 " + *m_serverID);
    }
    return QStringLiteral("Automatic");
}

std::optional<RuntimePreference> RuntimePreference::parseShortForm(const QString& text)
{
    // Only the outer ends are trimmed, and matching is case-sensitive: " mac " is accepted, "Mac"
    // is not.
    const QString word = text::trimmedSpacesAndTabs(text);
    if (word == u"auto")
        return automatic();
    if (word == u"mac")
        return mac();
    if (word == u"container")
        return container();
    if (word == u"docker")
        return dockerContainer();
    if (word == u"existingWorker")
        return existingWorker();
    if (word == u"cloud")
        return cloud();
    if (word.startsWith(kCloudPrefix)) {
        // Everything after the first colon is the id, further colons included: "cloud:eu:1" gives
        // "eu:1".
        const QString rest = word.mid(kCloudPrefix.size());
        return rest.isEmpty() ? cloud() : cloud(rest);
    }
    return std::nullopt;
}

QJsonValue Codec<RuntimePreference>::encode(const RuntimePreference& value, const CodingContext&, const CodingPathNode*)
{
    QJsonObject payload;
    // Tests presence, not emptiness, so an empty id is still written and survives a round trip.
    if (value.kind() == RuntimePreference::Kind::cloud && value.serverID())
        payload.insert(u"serverID", *value.serverID());
    // The kind indexes the name table, so the table must follow the order of Kind.
    return one_key::encode(kRuntimePreferenceCaseNames[static_cast<std::size_t>(value.kind())], payload);
}

RuntimePreference Codec<RuntimePreference>::decode(const JsonReader& reader)
{
    return one_key::decode(reader, kRuntimePreferenceCaseNames, [](std::size_t index, const JsonObjectReader& payload) {
        const auto kind = static_cast<RuntimePreference::Kind>(index);
        // A missing "serverID" is accepted and leaves the cloud preference without an id.
        if (kind == RuntimePreference::Kind::cloud)
            return RuntimePreference::cloud(payload.optional<QString>(u"serverID"));
        return RuntimePreference::of(kind);
    });
}

} // namespace quillmar
