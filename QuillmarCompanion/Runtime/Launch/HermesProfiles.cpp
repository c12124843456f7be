/*
 * Turns a bot's name, persona and model choice into the files of its Hermes profile, leaving names
 * and texts to the hermes helpers and file access to BoxFolder. prepareProfile opens or creates
 * the folder itself, and still returns its path when writing a file fails, after logging that.
 * writeSoul and writeConfig work in a folder the caller has opened, and look at the existing file
 * before they decide whether to replace it.
 */
#include "QuillmarCompanion/Runtime/Launch/HermesProfiles.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/BoxFolder.h"
#include "QuillmarCore/Bots/HermesHome.h"
#include "models/Coding/Text.h"

#include <QFileInfo>
#include <QUtf8StringView>

namespace quillmar::runtime {

namespace {

namespace hermes = bots::HermesHome;

// A profile file larger than this is nobody's persona or model choice to judge: it is left alone.
constexpr qint64 kLargestProfileFile = qint64(1) << 20;

const QString kSoulName = hermes::kSoulFile.toString();
const QString kConfigName = hermes::kConfigFile.toString();

// What stands at `name` in the folder: its text when it is a regular file of UTF-8 text, or
// `tooLarge` when it is too large to read.
struct ProfileFile {
    // With no text and tooLarge false, as for a missing file, both writers go ahead; either of the
    // two being set can stop them.
    std::optional<QString> text;
    bool tooLarge = false;
};

ProfileFile profileFile(const BoxFolder& folder, const QString& name)
{
    if (folder.entry(name) != BoxFolder::Entry::file)
        return {};
    const std::optional<QByteArray> bytes = folder.readFile(name, kLargestProfileFile);
    // The read does not say why it failed, so the size decides: above 1048576 bytes is too large,
    // and any other failure is reported like a missing text.
    if (!bytes)
        return {.text = std::nullopt, .tooLarge = QFileInfo(folder.descriptorPath() + u'/' + name).size() > kLargestProfileFile};
    // Tested before converting, because fromUtf8 would quietly put replacement characters in place
    // of bad bytes.
    if (!QUtf8StringView(*bytes).isValidUtf8())
        return {};
    return {.text = QString::fromUtf8(*bytes), .tooLarge = false};
}

// True tells the caller not to write. The log names the key but not its value. A configuration
// without text is no refusal; callers test for that themselves.
bool refused(const hermes::ConfigText& config, const BoxFolder& folder)
{
    if (config.refusedKey.isEmpty())
        return false;
    qCWarning(lcRuntime).noquote() << u"hermes: " + text::loggable(folder.filePath(kConfigName))
                                          + u" is not written: the value of \u201c" + config.refusedKey
                                          + u"\u201d holds a line break";
    return true;
}

} // namespace

QString HermesProfiles::soul(const QString& name, const QString& persona, const QMap<QString, QString>& environment)
{
    // No text becomes an empty string, which prepareProfile takes as "write no persona".
    return hermes::soulText(name, persona, environment).value_or(QString());
}

std::optional<QString> HermesProfiles::prepareProfile(const QString& profileSource, const QString& home,
                                                      const QString& soul, const std::optional<QString>& modelURL,
                                                      const std::optional<QString>& model)
{
    // Checked first because the name becomes part of a path: a refused name ends here, before a
    // folder is created.
    const std::optional<QString> name = profileName(profileSource);
    if (!name)
        return std::nullopt;
    const std::optional<BoxFolder> folder =
        BoxFolder::open(home, hermes::kProfilesFolder + u'/' + *name, BoxFolder::Create::yes);
    if (!folder)
        return std::nullopt;
    // Both names are checked before either is written, so a link at the configuration does not
    // leave a new persona behind.
    for (const QString& file : {kSoulName, kConfigName}) {
        if (folder->entry(file) == BoxFolder::Entry::link) {
            qCWarning(lcRuntime).noquote() << u"hermes: " + text::loggable(folder->filePath(file))
                                                  + u" is a link; it is left alone and the worker starts without "
                                                    u"its profile";
            return std::nullopt;
        }
    }
    // The persona is written once: after that it is the person's to edit.
    if (!soul.isEmpty() && folder->entry(kSoulName) == BoxFolder::Entry::missing
        && !folder->writeFile(kSoulName, soul.toUtf8() + '\n', BoxFolder::Write::exclusive))
        qCWarning(lcRuntime).noquote() << u"hermes: " + text::loggable(folder->filePath(kSoulName))
                                              + u" could not be written";
    // Without text nothing is written, and a file already there stays as it is.
    const hermes::ConfigText config = hermes::customConfigText(modelURL, model);
    if (!refused(config, *folder) && config.text
        && !folder->writeFile(kConfigName, config.text->toUtf8(), BoxFolder::Write::atomic))
        qCWarning(lcRuntime).noquote() << u"hermes: " + text::loggable(folder->filePath(kConfigName))
                                              + u" could not be written";
    return folder->path();
}

std::optional<QString> HermesProfiles::profileName(const QString& name) const
{
    std::optional<QString> profile = hermes::profileName(name);
    // The test is on the helper's result rather than the given name, since the result is what
    // prepareProfile joins to the profiles folder.
    if (profile && !BoxFolder::isChildName(*profile))
        return std::nullopt;
    return profile;
}

std::optional<QString> HermesProfiles::containerProfilePath(const QString& name) const
{
    // Uses the same test as prepareProfile, so a name refused there has no container path either.
    if (!profileName(name))
        return std::nullopt;
    return hermes::containerProfilePath(name);
}

bool HermesProfiles::writeSoul(const QString& persona, const BoxFolder& profile)
{
    const QString trimmed = text::trimmed(persona);
    if (trimmed.isEmpty())
        return false;
    const ProfileFile existing = profileFile(profile, kSoulName);
    // A missing or stock persona may be written over; one the person has changed, or one too large
    // to judge, is kept and the answer is false.
    if (existing.tooLarge || (existing.text && !hermes::isStockSoul(*existing.text)))
        return false;
    // Atomic, since this may replace a stock persona; prepareProfile uses an exclusive write
    // because it must only ever create one.
    return profile.writeFile(kSoulName, trimmed.toUtf8() + '\n', BoxFolder::Write::atomic);
}

std::optional<HermesModelChoice> HermesProfiles::defaultModel(const QMap<QString, QString>& environment) const
{
    const std::optional<hermes::ModelChoice> choice = hermes::defaultModel(environment);
    if (!choice)
        return std::nullopt;
    return HermesModelChoice{.provider = choice->provider, .model = choice->model};
}

bool HermesProfiles::writeConfig(const QString& provider, const QString& model, HermesConfigForce force,
                                 const BoxFolder& profile)
{
    // A forced write skips this look at the existing file altogether.
    if (force != HermesConfigForce::forced) {
        const ProfileFile existing = profileFile(profile, kConfigName);
        // The header has to be the very first text of the file. Once someone puts a line above it,
        // the file counts as theirs and is kept.
        if (existing.tooLarge || (existing.text && !existing.text->startsWith(hermes::kConfigHeader)))
            return false;
    }
    const hermes::ConfigText config = hermes::configText(provider, model);
    // False here leaves the old file untouched: the new text is complete before any write begins.
    if (refused(config, profile) || !config.text)
        return false;
    return profile.writeFile(kConfigName, config.text->toUtf8(), BoxFolder::Write::atomic);
}

} // namespace quillmar::runtime
