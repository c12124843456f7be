/*
 * Decides whether a tool server may be given to a worker and, if so, fills in what is needed to
 * start or reach it. resolve() first compares the names of the variables the server draws on with
 * the allowed scope, then checks that the required ones have values, and only then copies values
 * into the launch. The first failed check ends in a refusal with a readable reason. Approval of
 * tool calls and the host-only rule are not decided here.
 */
#include "models/Catalog/MCPServerResolution.h"

#include "models/Catalog/Integration.h"
#include "models/Catalog/MCPRegistry.h"

#include <QUrl>

namespace quillmar {

namespace {

// Expects the host as QUrl::host() gives it, with no brackets around an IPv6 address.
bool isLoopbackHost(const QString& host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0 || host == u"::1")
        return true;
    // Only a plain dotted quad counts: shorthand forms are refused rather than guessed at.
    const QStringList parts = host.split(u'.');
    // "127.1" has two parts and is refused.
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        // At most three digits also keeps toInt() far from overflow.
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            // Compares with ASCII digits, since QChar::isDigit() would accept digits of other
            // scripts.
            if (c < u'0' || c > u'9')
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return parts.first().toInt() == 127;
}

QString serverRefusalMessage(const MCPServer& server, const QString& reason)
{
    return QString(u"The MCP server \u201c" + server.name + u"\u201d was not given to the worker: " + reason
                   + u" Nothing was started for it.");
}

// The text lists variable names, not their values, so it can be shown. A new reason needs its own
// case, or the message would carry no explanation.
MCPServerRefusal refusal(const MCPServer& server, MCPServerRefusal::Reason reason, const QStringList& variables)
{
    QString why;
    switch (reason) {
    case MCPServerRefusal::Reason::notGranted:
        why = QString(u"it asks for credentials it was not granted (" + variables.join(u", ")
                      + u"). Grant them to this server to use it.");
        break;
    case MCPServerRefusal::Reason::missingCredential:
        why = QString(u"it needs " + variables.join(u", ") + u", which " + (variables.size() == 1 ? u"is" : u"are")
                      + u" not set.");
        break;
    case MCPServerRefusal::Reason::insecureURL:
        why = QStringLiteral("its address must use https (plain http is allowed only to this computer).");
        break;
    }
    return MCPServerRefusal{reason, variables, serverRefusalMessage(server, why)};
}

} // namespace


MCPCredentialScope MCPCredentialScope::ofIntegration(const Integration& integration)
{
    MCPCredentialScope scope;
    for (const IntegrationField& field : integration.fields)
        scope.variables.insert(field.envVar);
    // The token variable may be named by the provider record alone and so be absent from the
    // fields; the set absorbs it when it is in both.
    if (const auto token = integration.oauthTokenEnvVar())
        scope.variables.insert(*token);
    return scope;
}

MCPCredentialScope MCPCredentialScope::granting(const QSet<QString>& granted) const
{
    // Works on a copy, so the scope passed around by the caller is not widened.
    MCPCredentialScope widened = *this;
    widened.variables.unite(granted);
    return widened;
}

// Must cover each credential that resolve() reads, because the grant check sees just this list; a
// new read there needs a new line here. Names keep their first position: the built-in github
// server names GITHUB_TOKEN in two places and gives it once.
QStringList MCPServerResolution::drawnVariables(const MCPServer& server)
{
    QStringList names;
    const auto add = [&names](const QString& name) {
        if (!names.contains(name))
            names.append(name);
    };
    for (const QString& name : server.requiredCredentials)
        add(name);
    if (server.isRemote()) {
        // Iterating a Qt map yields its values, which here are the credential variables; the keys
        // are header names.
        for (const QString& name : server.headers)
            add(name);
        if (server.originEnvVar && !server.originEnvVar->isEmpty())
            add(*server.originEnvVar);
    } else {
        for (const QString& name : server.env)
            add(name);
        if (server.appendEnvArg)
            add(*server.appendEnvArg);
    }
    return names;
}

MCPCredentialScope MCPServerResolution::effectiveScope(const MCPServer& server, const MCPCredentialScope& scope)
{
    // An unaltered built-in may use its own variables without a grant. A definition with id
    // "github" but other arguments gets the caller's scope and nothing more.
    if (!MCPRegistry::isBuiltInDefinition(server))
        return scope;
    const QStringList own = drawnVariables(server);
    return scope.granting(QSet<QString>(own.begin(), own.end()));
}

bool MCPServerResolution::isAllowedRemoteAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    // Unencrypted http is accepted when the traffic stays on this computer.
    return scheme == u"http" && isLoopbackHost(url.host());
}

MCPServerVerdict MCPServerResolution::resolve(const MCPServer& server, const StringMap& credentials,
                                              const MCPCredentialScope& scope, const QString& workdir)
{
    // This check works on names alone, before any credential value is looked up, and gathers all
    // ungranted names so that one refusal lists them together.
    const MCPCredentialScope allowed = effectiveScope(server, scope);
    QStringList notGranted;
    for (const QString& name : drawnVariables(server)) {
        if (!allowed.allows(name))
            notGranted.append(name);
    }
    if (!notGranted.isEmpty())
        return refusal(server, MCPServerRefusal::Reason::notGranted, notGranted);

    QStringList missing;
    for (const QString& name : server.requiredCredentials) {
        // value() gives an empty string for an unknown name, so unset and empty both count as
        // missing. The second test drops repeats.
        if (credentials.value(name).isEmpty() && !missing.contains(name))
            missing.append(name);
    }
    if (!missing.isEmpty())
        return refusal(server, MCPServerRefusal::Reason::missingCredential, missing);

    MCPServerLaunch launch;
    launch.id = server.id;
    launch.remote = server.isRemote();
    if (launch.remote) {
        launch.url = server.resolvedURL(credentials).value_or(QString());
        // Tested after the move to the user's origin, so a credential holding a plain http origin
        // on another host is refused too.
        if (!isAllowedRemoteAddress(launch.url))
            return refusal(server, MCPServerRefusal::Reason::insecureURL, {});
        launch.transport = server.transport.value_or(QStringLiteral("http"));
        for (auto it = server.headers.begin(); it != server.headers.end(); ++it) {
            // A header whose credential is absent is left out, not sent empty. To make it
            // mandatory, the definition must also list the variable in requiredCredentials.
            const auto value = credentials.constFind(it.value());
            if (value != credentials.constEnd())
                launch.headers.insert(it.key(), *value);
        }
        return launch;
    }

    launch.command = server.command;
    // Argument order matters to the program: its own arguments, then the folder, then the
    // credential value. For the built-in postgres server that is "-y", package, value of
    // DATABASE_URL.
    launch.arguments = server.args;
    if (server.appendWorkdir)
        launch.arguments.append(workdir);
    if (server.appendEnvArg) {
        const auto value = credentials.constFind(*server.appendEnvArg);
        if (value != credentials.constEnd())
            launch.arguments.append(*value);
    }
    // The key is the name the server sees: GITHUB_PERSONAL_ACCESS_TOKEN receives the value held
    // under GITHUB_TOKEN. Absent credentials leave no entry.
    for (auto it = server.env.begin(); it != server.env.end(); ++it) {
        const auto value = credentials.constFind(it.value());
        if (value != credentials.constEnd())
            launch.environment.insert(it.key(), *value);
    }
    return launch;
}

} // namespace quillmar
