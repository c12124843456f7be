#pragma once
// Where a job or worker is to run. In records it codes as a one-key object keyed by the case
// name ({"cloud":{"serverID":"…"}}); inside string maps, text fields and session commands it
// is written in its short form ("auto", "mac", "container", "docker", "existingWorker",
// "cloud", "cloud:<id>").
//
// The case the system calls `auto` is `Kind::automatic` here (`auto` is a C++ keyword); its
// JSON name and short form stay "auto".

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>

namespace quillmar {

class RuntimePreference {
public:
    enum class Kind { automatic, mac, container, dockerContainer, cloud, existingWorker };

    // `automatic`.
    RuntimePreference() = default;

    [[nodiscard]] static RuntimePreference automatic() { return RuntimePreference(Kind::automatic); }
    [[nodiscard]] static RuntimePreference mac() { return RuntimePreference(Kind::mac); }
    [[nodiscard]] static RuntimePreference container() { return RuntimePreference(Kind::container); }
    [[nodiscard]] static RuntimePreference dockerContainer() { return RuntimePreference(Kind::dockerContainer); }
    [[nodiscard]] static RuntimePreference existingWorker() { return RuntimePreference(Kind::existingWorker); }
    // An absent server id differs from an empty one.
    [[nodiscard]] static RuntimePreference cloud(std::optional<QString> serverID = std::nullopt)
    {
        RuntimePreference preference(Kind::cloud);
        preference.m_serverID = std::move(serverID);
        return preference;
    }
    // A case without payload; `cloud` gets no server id.
    [[nodiscard]] static RuntimePreference of(Kind kind) { return RuntimePreference(kind); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // Only `cloud` ever has one.
    [[nodiscard]] const std::optional<QString>& serverID() const { return m_serverID; }

    [[nodiscard]] bool isContainer() const { return m_kind == Kind::container || m_kind == Kind::dockerContainer; }
    // "auto", "mac", "container", "docker", "existingWorker", "cloud" or "cloud:<id>" (an empty id
    // writes "cloud").
    [[nodiscard]] QString shortForm() const;
    // "Automatic", "This Mac", "Sandbox container", "Docker container", "Cloud" or
    // "Cloud · <id>" (even for an empty id), "The worker already running".
    [[nodiscard]] QString label() const;
    // Trims spaces and tabs, then matches exactly; "cloud:<rest>" gives `cloud` with the rest as
    // server id (none when the rest is empty). Anything else gives none.
    [[nodiscard]] static std::optional<RuntimePreference> parseShortForm(const QString& text);

    QUILLMAR_RECORD_FIELDS(RuntimePreference, m_kind, m_serverID)

private:
    explicit RuntimePreference(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::automatic;
    std::optional<QString> m_serverID;
};

template <>
struct Codec<RuntimePreference> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const RuntimePreference& value, const CodingContext& context, const CodingPathNode* path);
    static RuntimePreference decode(const JsonReader& reader);
};

} // namespace quillmar
