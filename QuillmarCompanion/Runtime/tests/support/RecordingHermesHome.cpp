/*
 * Answers profile and persona questions with predictable text and paths, and writes SOUL.md and
 * config.yaml for real through the BoxFolder it is handed. The calls that prepare or write also
 * leave a log line, while the const lookups leave none. containerProfilePath() builds on
 * profileName(), so both agree on which names count as blank.
 */
#include "RecordingHermesHome.h"

#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"

namespace quillmar::runtime::tests {

// The logging methods append without a check, so a null log is replaced by a fresh list here.
RecordingHermesHome::RecordingHermesHome(CallLog log, QString profiles)
    : log(log ? std::move(log) : std::make_shared<QStringList>()), profiles(std::move(profiles))
{
}

RecordingHermesHome::~RecordingHermesHome() = default;

QString RecordingHermesHome::soul(const QString& name, const QString& persona, const QMap<QString, QString>&)
{
    log->append(u"soul " + name + u" | " + persona);
    return u"You are " + name + u'.';
}

std::optional<QString> RecordingHermesHome::prepareProfile(const QString& source, const QString&, const QString& soul,
                                                           const std::optional<QString>& modelURL,
                                                           const std::optional<QString>&)
{
    log->append(u"prepareProfile " + source + u" | " + soul + u" | " + modelURL.value_or(QStringLiteral("-")));
    // Only the path is built, no folder is created: profiles "/tmp/p" and source "ada" give
    // "/tmp/p/ada".
    return profiles + u'/' + source;
}

std::optional<QString> RecordingHermesHome::profileName(const QString& name) const
{
    // " ada " becomes "ada"; a name of spaces alone becomes empty and so yields none.
    const QString kept = name.trimmed();
    return kept.isEmpty() ? std::nullopt : std::optional<QString>(kept);
}

std::optional<QString> RecordingHermesHome::containerProfilePath(const QString& name) const
{
    const std::optional<QString> profile = profileName(name);
    // The path uses the trimmed name: " ada " gives "/root/.hermes/profiles/ada".
    return profile ? std::optional<QString>(u"/root/.hermes/profiles/" + *profile) : std::nullopt;
}

bool RecordingHermesHome::writeSoul(const QString& persona, const BoxFolder& profile)
{
    // Logged before the write, so a write that fails still leaves its line; the failure shows only
    // in the returned value.
    log->append(u"writeSoul " + persona);
    return profile.writeFile(QStringLiteral("SOUL.md"), persona.toUtf8() + '\n', BoxFolder::Write::atomic);
}

std::optional<HermesModelChoice> RecordingHermesHome::defaultModel(const QMap<QString, QString>& environment) const
{
    // value() gives an empty string for a missing key, so an absent key and an empty one both mean
    // no default model.
    if (!environment.value(QStringLiteral("OPENROUTER_API_KEY")).isEmpty())
        return HermesModelChoice{.provider = QStringLiteral("openrouter"), .model = QStringLiteral("router-default")};
    return std::nullopt;
}

bool RecordingHermesHome::writeConfig(const QString& provider, const QString& model, HermesConfigForce force,
                                      const BoxFolder& profile)
{
    log->append(u"writeConfig " + provider + u' ' + model
                + (force == HermesConfigForce::forced ? u" forced" : u" default"));
    return profile.writeFile(QStringLiteral("config.yaml"), (u"model: " + model).toUtf8(), BoxFolder::Write::atomic);
}

} // namespace quillmar::runtime::tests
