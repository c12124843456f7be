#pragma once
// The supervisor's start-up settings, read once from its three environment variables: where
// the relay is, who the supervisor is, and the folder it keeps its files in; and, when set, a
// fourth naming the container engine's socket it starts workers on its box through. A variable
// that is missing or unusable refuses the start with one line; nothing is written before that.

#include "protocol/Supervisor/SupervisorIdentity.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <variant>

namespace quillmar::supervisor {

struct SupervisorConfiguration {
    // Why the configuration was refused; `description` is the line the program stops with.
    // No text quotes the identity variable's value.
    class ConfigError : public Error {
    public:
        enum class Kind { missing, badRelayURL, badWorkspaceRoot, unsafeWorkspaceRoot, identity, badDockerSocket };
        // `name` is the variable's name.
        [[nodiscard]] static ConfigError missing(QString name);
        // `value` is the trimmed relay value.
        [[nodiscard]] static ConfigError badRelayURL(QString value);
        // `value` is the trimmed workspace value: a relative path.
        [[nodiscard]] static ConfigError badWorkspaceRoot(QString value);
        // `path` is the workspace root's path; `why` says what makes it no folder of this
        // user's own (a symbolic link, another owner, not a folder).
        [[nodiscard]] static ConfigError unsafeWorkspaceRoot(QString path, QStringView why);
        [[nodiscard]] static ConfigError identity(SupervisorIdentity::DecodeError error);
        // `value` is the trimmed engine socket value: a relative path.
        [[nodiscard]] static ConfigError badDockerSocket(QString value);

        [[nodiscard]] Kind kind() const noexcept { return m_kind; }
        // The variable's name, the trimmed value, or the decode error's field or key.
        [[nodiscard]] const QString& payload() const noexcept { return m_payload; }
        [[nodiscard]] QString description() const { return message(); }

        friend bool operator==(const ConfigError& a, const ConfigError& b)
        {
            return a.m_kind == b.m_kind && a.m_payload == b.m_payload && a.m_identityKind == b.m_identityKind;
        }

    private:
        ConfigError(Kind kind, QString payload, QString sentence, int identityKind = -1);
        Kind m_kind;
        QString m_payload;
        int m_identityKind;
    };

    using Environment = QHash<QString, QString>;

    // The variable naming the engine's socket, and the socket taken when it is unset or blank:
    // Docker's standard one, where the supervisor's own container is given the box's engine.
    static constexpr QStringView kDockerSocketVariable = u"QUILLMAR_DOCKER_SOCKET";
    static constexpr QStringView kDefaultDockerSocket = u"/var/run/docker.sock";

    QUrl relayURL;
    SupervisorIdentity identity;
    // A file URL ending in "/".
    QUrl workspaceRoot;
    // An absolute path; its presence is what allows starting workers on this box.
    QString dockerSocket = kDefaultDockerSocket.toString();

    // The variable's value trimmed of white space and line breaks; throws `missing` when it
    // is absent or blank.
    [[nodiscard]] static QString requiredValue(QStringView name, const Environment& environment);
    // In order: the relay URL, the identity, the workspace root, the engine socket; the first
    // failure throws.
    [[nodiscard]] static SupervisorConfiguration fromEnvironment(const Environment& environment);
    // The process environment as `fromEnvironment` takes it.
    [[nodiscard]] static Environment processEnvironment();
    // The same, read once, with the identity variable then removed from the process's own
    // environment, so that no child process started later inherits its private keys.
    [[nodiscard]] static Environment takeProcessEnvironment();
};

} // namespace quillmar::supervisor
