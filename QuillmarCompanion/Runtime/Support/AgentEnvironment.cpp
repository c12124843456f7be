/*
 * Builds the maps of variables that agent processes and cloud requests run with. Layers go into
 * one map in order, so a later value replaces an earlier one of the same name.
 * `composeLaunchEnvironment` puts only the extra layer through `admitsExtraEntry`; host variables
 * and stored keys skip the name check. `storedMailEnvironment` awaits one keychain read per name
 * in `mailVariableNames`, under the account `byokAccount` makes. The data shared between calls is
 * constant.
 */
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Runtime/CloudCatalog.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace quillmar::runtime {

namespace {

// Prefixes of names that steer a loader, git or this application.
const QStringList kRefusedPrefixes{QStringLiteral("LD_"), QStringLiteral("DYLD_"), QStringLiteral("GIT_"),
                                   QStringLiteral("QUILLMAR_")};
// Compared as whole names and with case: `ENV` is refused, `ENV_FILE` is not. Several of these
// make a shell or interpreter load options or code as it starts.
const QStringList kRefusedNames{
    QStringLiteral("NODE_OPTIONS"), QStringLiteral("BASH_ENV"), QStringLiteral("ENV"),
    QStringLiteral("PYTHONSTARTUP"), QStringLiteral("PERL5OPT"), QStringLiteral("RUBYOPT"),
    QStringLiteral("PATH"), QStringLiteral("HOME"), QStringLiteral("SHELL"),
    QStringLiteral("RIREZA_SPAWNED_SESSION"),
};
// Settings of ours the agents' own set-up reads.
const QStringList kAdmittedOwnNames{QStringLiteral("QUILLMAR_LOCAL_MODEL_URL"), QStringLiteral("QUILLMAR_LOCAL_MODEL"),
                                    QStringLiteral("QUILLMAR_HERMES_SOUL")};

} // namespace

// Copies empty values too, so an empty incoming entry blanks an existing one;
// `composeLaunchEnvironment` skips them instead.
void mergeEnvironment(AgentEnvironment& environment, const AgentEnvironment& incoming)
{
    for (auto entry = incoming.cbegin(); entry != incoming.cend(); ++entry)
        environment.insert(entry.key(), entry.value());
}

bool admitsExtraEntry(const QString& name)
{
    // `\z` matches only at the very end, where `$` would also accept a trailing line break. An
    // empty name fails because the first character is required, and "A=B" fails because "=" is not
    // in the set.
    static const QRegularExpression plainName(QStringLiteral(R"(\A[A-Za-z_][A-Za-z0-9_]*\z)"));
    if (!plainName.match(name).hasMatch())
        return false;
    // Must come before the prefix check: `QUILLMAR_LOCAL_MODEL` starts with the refused
    // `QUILLMAR_` and would never pass otherwise.
    if (kAdmittedOwnNames.contains(name))
        return true;
    if (kRefusedNames.contains(name))
        return false;
    for (const QString& prefix : kRefusedPrefixes) {
        if (name.startsWith(prefix))
            return false;
    }
    return true;
}

AgentEnvironment composeLaunchEnvironment(const AgentEnvironment& host, const AgentEnvironment& storedKeys,
                                          const AgentEnvironment& extra)
{
    AgentEnvironment environment = host;
    for (auto entry = storedKeys.cbegin(); entry != storedKeys.cend(); ++entry) {
        // An empty stored key leaves the host's value standing: host X=1 with stored X empty still
        // gives X=1.
        if (!entry.value().isEmpty())
            environment.insert(entry.key(), entry.value());
    }
    for (auto entry = extra.cbegin(); entry != extra.cend(); ++entry) {
        // Tested before the name, so an empty entry with a refused name is dropped without a
        // warning.
        if (entry.value().isEmpty())
            continue;
        // The warning carries the name only, through `loggable`; the value may be a secret and
        // stays out of the log.
        if (!admitsExtraEntry(entry.key())) {
            qCWarning(lcRuntime).noquote() << u"launch: extra environment entry refused: " + loggable(entry.key());
            continue;
        }
        environment.insert(entry.key(), entry.value());
    }
    return environment;
}

AgentEnvironment agentSpawnEnvironment(const QString& kind, const std::optional<GitIdentity>& identity)
{
    AgentEnvironment environment;
    if (kind.toLower() == u"claude-code")
        environment.insert(QStringLiteral("RIREZA_SPAWNED_SESSION"), QStringLiteral("1"));
    if (identity)
        mergeEnvironment(environment, identity->environment());
    return environment;
}

AgentEnvironment cloudRequestEnvironment(const CloudServerRequest& request)
{
    if (request.providerID == u"hetzner")
        return {{QStringLiteral("HCLOUD_TOKEN"), request.trimmedAPIToken()}};
    // An absent secret or session token still yields its variable, so all three names are present.
    // Laid over another environment with `mergeEnvironment`, the empty one then replaces an
    // inherited value instead of mixing two sets of credentials.
    if (request.providerID == u"aws")
        return {
            {QStringLiteral("AWS_ACCESS_KEY_ID"), request.trimmedAPIToken()},
            {QStringLiteral("AWS_SECRET_ACCESS_KEY"), request.trimmedAPISecret().value_or(QString())},
            {QStringLiteral("AWS_SESSION_TOKEN"), request.trimmedSessionToken().value_or(QString())},
        };
    return {};
}

const QStringList& mailVariableNames()
{
    static const QStringList names{QStringLiteral("IMAP_HOST"), QStringLiteral("IMAP_USER"),
                                   QStringLiteral("IMAP_PASSWORD"), QStringLiteral("SMTP_HOST"),
                                   QStringLiteral("SMTP_PORT"), QStringLiteral("SMTP_FROM")};
    return names;
}

QString byokAccount(const QString& variable)
{
    return u"quillmar.byok." + variable;
}

QCoro::Task<AgentEnvironment> storedMailEnvironment()
{
    AgentEnvironment environment;
    for (const QString& name : mailVariableNames()) {
        const keychain::KeychainReadResult read =
            co_await keychain::readItem(networking::CompanionIdentityStore::service, byokAccount(name));
        // A failed read drops this one name and the loop goes on, so the result may hold only some
        // of the settings.
        if (!read.status.isSuccess())
            continue;
        // A new decoder for each item keeps an error in one from marking the next.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(read.data);
        if (decoder.hasError() || text.isEmpty())
            continue;
        environment.insert(name, text);
    }
    co_return environment;
}

} // namespace quillmar::runtime
