#pragma once
// An ssh target, the check that it can be placed on an ssh command line before any program
// runs with it, and the errors of the steps that reach a host over ssh.

#include "models/Foundation/Error.h"

#include <QHashFunctions>
#include <QString>

namespace quillmar {

enum class VPSProviderErrorCode {
    unreachable,
    dockerUnavailable,
    tunnelFailed,
    startFailed,
    invalidHost,
    invalidMount,
    mountSourceMissing,
};

class VPSProviderError : public ErrorWithCode<VPSProviderErrorCode> {
public:
    // Each takes the one text of its case: a detail, a field label, a container path or a
    // list of folders; the sentence is built from it.
    [[nodiscard]] static VPSProviderError unreachable(const QString& detail);
    [[nodiscard]] static VPSProviderError dockerUnavailable(const QString& detail);
    [[nodiscard]] static VPSProviderError tunnelFailed(const QString& detail);
    [[nodiscard]] static VPSProviderError startFailed(const QString& detail);
    // `field` names the first offending field: "ssh user", "ssh host", "ssh port" or
    // "ssh identity file" (or the labels a caller checks with).
    [[nodiscard]] static VPSProviderError invalidHost(const QString& field);
    [[nodiscard]] static VPSProviderError invalidMount(const QString& containerPath);
    [[nodiscard]] static VPSProviderError mountSourceMissing(const QString& folders);

    // The case's text as given.
    [[nodiscard]] const QString& text() const noexcept { return m_text; }
    // The same text, under the name the host check's callers read.
    [[nodiscard]] const QString& field() const noexcept { return m_text; }

    friend bool operator==(const VPSProviderError& a, const VPSProviderError& b)
    {
        return a.code() == b.code() && a.m_text == b.m_text;
    }

private:
    VPSProviderError(VPSProviderErrorCode code, QString message, QString text);
    QString m_text;
};

struct RemoteHost {
    QString host;
    int port = 22;
    QString user;
    // The private-key file given to ssh with -i.
    QString identityFile;
    // The known-hosts file ssh records and checks this host's key in; empty: ssh's own. A
    // cloud box's is the project's file, never the user's ~/.ssh/known_hosts.
    QString knownHostsFile{};

    // The names a refusal carries for each field: one rule, told in the words of whoever
    // checks (a registry form has labels of its own).
    struct Labels {
        QString user = QStringLiteral("ssh user");
        QString host = QStringLiteral("ssh host");
        QString port = QStringLiteral("ssh port");
        QString identityFile = QStringLiteral("ssh identity file");
        QString knownHostsFile = QStringLiteral("ssh known-hosts file");
    };

    // Throws `VPSProviderError::invalidHost` naming the first field that is unsafe on an ssh
    // command line, checked in the order user, host, port, identity file, known-hosts file
    // (absolute, without white space or quotes, as ssh splits that option). Nothing is trimmed:
    // a stray space or line break is refused, not repaired.
    void validate() const;
    void validate(const Labels& labels) const;

    // "user@host", the destination argument of every ssh command.
    [[nodiscard]] QString target() const;

    friend bool operator==(const RemoteHost&, const RemoteHost&) = default;
};

// What the control sockets of a worker's reverse tunnels are named after: 16 hexadecimal
// digits of the SHA-256 of the worker's name. A socket's path must fit in 108 bytes and ssh
// adds 17 characters to it while it binds, so the name itself, up to 80 characters long,
// cannot be part of it.
[[nodiscard]] QString tunnelSocketStem(const QString& workerName);

[[nodiscard]] inline size_t qHash(const RemoteHost& host, size_t seed = 0) noexcept
{
    return qHashMulti(seed, host.host, host.port, host.user, host.identityFile);
}

} // namespace quillmar
