/*
 * Turns environment variables into a checked configuration, or throws a ConfigError whose sentence
 * can be shown as it stands. The checks run one after another and the first failure ends them, so
 * a later variable is not looked at until the earlier ones pass. The error factories build both
 * the sentence and the payload used for comparison, and the relay one strips user info before
 * either is made. takeProcessEnvironment supplies the input and removes the identity from the
 * process, so its result has to be kept.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorConfiguration.h"

#include "QuillmarNetworking/Transport/Relay/RelayEndpoint.h"
#include "QuillmarNetworking/Transport/Relay/RelaySocket.h"

#include <QDir>
#include <QProcessEnvironment>

#include <algorithm>

namespace quillmar::supervisor {

namespace {

constexpr QStringView kContract = u"docs/running.md §6.1 for the three-variable contract";

// A URL as it may be quoted: without what stands before an "@" of its authority, which may be
// a password. Text that does not read as a URL loses the same part.
QString withoutUserInfo(const QString& text)
{
    // For "u:p@h/x" there is no scheme, so start is 0; the "/" puts end at 5, the "@" is found at
    // 3, and "h/x" remains.
    const qsizetype scheme = text.indexOf(u"://");
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = text.size();
    // The authority ends at the first of these characters, so an "@" further on, in a path or
    // query, is left alone.
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = text.indexOf(stop, start);
        if (at >= 0)
            end = std::min(end, at);
    }
    // An empty authority has nothing to strip. The check also keeps end - 1 from becoming -1,
    // which lastIndexOf would take as the last character of the whole text.
    if (end <= start)
        return text;
    // The last "@" counts, so a password that itself contains one is removed whole.
    const qsizetype at = text.lastIndexOf(u'@', end - 1);
    if (at < start)
        return text;
    return text.left(start) + text.mid(at + 1);
}

} // namespace

// identityKind stays -1 except for identity errors, where it lets the comparison tell two decode
// errors with the same payload apart.
SupervisorConfiguration::ConfigError::ConfigError(Kind kind, QString payload, QString sentence, int identityKind)
    : Error(static_cast<int>(kind), std::move(sentence)), m_kind(kind), m_payload(std::move(payload)),
      m_identityKind(identityKind)
{
}

SupervisorConfiguration::ConfigError SupervisorConfiguration::ConfigError::missing(QString name)
{
    // The sentence is built while the name is still intact; the next line moves it away.
    QString sentence = name + u" is not set — see " + kContract;
    return {Kind::missing, std::move(name), std::move(sentence)};
}

SupervisorConfiguration::ConfigError SupervisorConfiguration::ConfigError::badRelayURL(QString text)
{
    // Stripping comes first, so neither the payload nor the sentence carries a password from the
    // URL.
    QString value = withoutUserInfo(text);
    QString sentence = SupervisorEnv::relayURL.toString() + u" is not a usable URL: '" + value + u'\'';
    return {Kind::badRelayURL, std::move(value), std::move(sentence)};
}

SupervisorConfiguration::ConfigError SupervisorConfiguration::ConfigError::badWorkspaceRoot(QString value)
{
    QString sentence = SupervisorEnv::workspaceRoot.toString() + u" is not an absolute folder path: '" + value + u'\'';
    return {Kind::badWorkspaceRoot, std::move(value), std::move(sentence)};
}

SupervisorConfiguration::ConfigError SupervisorConfiguration::ConfigError::badDockerSocket(QString value)
{
    QString sentence = kDockerSocketVariable.toString() + u" is not an absolute path: '" + value + u'\'';
    return {Kind::badDockerSocket, std::move(value), std::move(sentence)};
}

SupervisorConfiguration::ConfigError SupervisorConfiguration::ConfigError::unsafeWorkspaceRoot(QString path,
                                                                                            QStringView why)
{
    QString sentence = SupervisorEnv::workspaceRoot.toString() + u" is not a folder of this user's own: '" + path
        + u"' (" + why + u')';
    return {Kind::unsafeWorkspaceRoot, std::move(path), std::move(sentence)};
}

SupervisorConfiguration::ConfigError SupervisorConfiguration::ConfigError::identity(SupervisorIdentity::DecodeError error)
{
    return {Kind::identity, error.name(), error.description(), static_cast<int>(error.kind())};
}

QString SupervisorConfiguration::requiredValue(QStringView name, const Environment& environment)
{
    const auto found = environment.constFind(name.toString());
    if (found == environment.constEnd())
        throw ConfigError::missing(name.toString());
    // QString::trimmed takes the Unicode white space, line breaks among it.
    QString value = found->trimmed();
    if (value.isEmpty())
        throw ConfigError::missing(name.toString());
    return value;
}

SupervisorConfiguration SupervisorConfiguration::fromEnvironment(const Environment& environment)
{
    const QString relayText = requiredValue(SupervisorEnv::relayURL, environment);
    const QUrl relayURL(relayText, QUrl::StrictMode);
    // A text such as "relay" can parse as a valid relative URL, hence the separate check for a
    // scheme.
    if (!relayURL.isValid() || relayURL.scheme().isEmpty())
        throw ConfigError::badRelayURL(relayText);
    // The relay clients dial the WebSocket form; plain "ws" only to this computer.
    const std::optional<QUrl> dialled = relay::RelayEndpoint::normalize(relayText);
    // The normalized form serves only for this check; the configuration returned below keeps the
    // URL as it was written.
    if (!dialled || !relay::RelaySocket::mayOpen(*dialled))
        throw ConfigError::badRelayURL(relayText);

    SupervisorIdentity identity;
    try {
        // An absent identity throws ConfigError::missing, which passes this handler untouched;
        // only decode errors are translated.
        identity = SupervisorIdentity::fromEnvValue(requiredValue(SupervisorEnv::identity, environment));
    } catch (const SupervisorIdentity::DecodeError& error) {
        throw ConfigError::identity(error);
    }

    const QString rootText = requiredValue(SupervisorEnv::workspaceRoot, environment);
    if (!QDir::isAbsolutePath(rootText))
        throw ConfigError::badWorkspaceRoot(rootText);
    // cleanPath drops a trailing slash, so "/data/./sup/" becomes "/data/sup" and then
    // "/data/sup/". The slash makes names resolved against the file URL land inside the folder
    // instead of beside it. The root "/" already ends in one and gets no second.
    QString rootPath = QDir::cleanPath(rootText);
    if (!rootPath.endsWith(u'/'))
        rootPath += u'/';
    // Unlike the three above, this variable may be absent: value() then yields an empty text and
    // the default is taken.
    QString socket = environment.value(kDockerSocketVariable.toString()).trimmed();
    if (socket.isEmpty())
        socket = kDefaultDockerSocket.toString();
    else if (!QDir::isAbsolutePath(socket))
        throw ConfigError::badDockerSocket(socket);
    return {relayURL, std::move(identity), QUrl::fromLocalFile(rootPath), QDir::cleanPath(socket)};
}

SupervisorConfiguration::Environment SupervisorConfiguration::processEnvironment()
{
    Environment environment;
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    for (const QString& key : process.keys())
        environment.insert(key, process.value(key));
    return environment;
}

SupervisorConfiguration::Environment SupervisorConfiguration::takeProcessEnvironment()
{
    // The copy is taken before the variable is removed. A second call would return a map without
    // the identity, which fromEnvironment refuses as missing.
    Environment environment = processEnvironment();
    qunsetenv(SupervisorEnv::identity.toLatin1().constData());
    return environment;
}

} // namespace quillmar::supervisor
