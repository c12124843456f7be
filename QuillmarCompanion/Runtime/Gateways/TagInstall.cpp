#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/RegularFile.h"
#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPromise>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

namespace {

const QString kHooks = QStringLiteral("hooks");
const QString kCommand = QStringLiteral("command");
const QString kIngestTokenKey = QStringLiteral("companion.ingestToken");

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool isLink(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The file's bytes, never through a link at its place; none when it cannot be read.
std::optional<QByteArray> readResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Whether a replaced file's bytes must be on disk before it takes its place: a file kept
// across launches must; one whose content is stale once this launch ends need not.
enum class Durability { synced, thisLaunch };

// Replaces `path` with `bytes` and `mode`: a new file beside it, renamed over whatever is
// there (a link at the place is replaced, not followed).
bool replaceNoFollow(const QString& path, const QByteArray& bytes, mode_t mode,
                     Durability durability = Durability::synced)
{
    const QString temporary = QFileInfo(path).absolutePath() + u"/.quillmar-"
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".tmp";
    try {
        const auto file = paths::createExclusiveFile(temporary);
        const bool written = ::fchmod(file->handle(), mode) == 0 && file->write(bytes) == bytes.size()
            && file->flush() && (durability == Durability::thisLaunch || ::fsync(file->handle()) == 0);
        file->close();
        if (written && ::rename(native(temporary).constData(), native(path).constData()) == 0)
            return true;
    } catch (const PathError&) {
        return false;
    }
    ::unlink(native(temporary).constData());
    return false;
}

enum class ConfigRead { object, refused };

// The configuration as an object: missing or empty gives an empty one; anything that is not
// a JSON object is refused.
std::pair<ConfigRead, QJsonObject> readConfig(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {ConfigRead::object, {}};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return {ConfigRead::object, {}};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {ConfigRead::refused, {}};
    return {ConfigRead::object, document.object()};
}

// The event's list when it holds only objects, else an empty one.
QJsonArray listOfObjects(const QJsonObject& hooks, const QString& event)
{
    const QJsonValue value = hooks.value(event);
    if (!value.isArray())
        return {};
    const QJsonArray list = value.toArray();
    for (const QJsonValue& item : list) {
        if (!item.isObject())
            return {};
    }
    return list;
}

bool commandNames(const QJsonObject& hook, const QString& script)
{
    const QJsonValue command = hook.value(kCommand);
    return command.isString() && command.toString().contains(script);
}

bool groupHas(const QJsonObject& group, const QString& script)
{
    const QJsonArray list = listOfObjects(group, kHooks);
    return std::any_of(list.begin(), list.end(), [&](const QJsonValue& hook) { return commandNames(hook.toObject(), script); });
}

// The command line of a script: quoted, as the agents run it through a shell.
QString commandFor(const QString& hooksFolder, const QString& script)
{
    return text::shellSingleQuoted(QString(hooksFolder + u'/' + script));
}

// Pretty-printed, keys sorted at every level (QJsonObject keeps its keys sorted).
QByteArray serialised(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void mkpath(const QString& folder)
{
    (void)QDir().mkpath(folder);
}

struct RegistrationTexts {
    QString notParseable;
    QString registered;
};

// Claude Code and Codex group their hooks under matchers; Cursor lists them flat.
enum class HookForm { grouped, flat };

bool entryPresent(const QJsonArray& list, const QString& script, HookForm form)
{
    return std::any_of(list.begin(), list.end(), [&](const QJsonValue& item) {
        return form == HookForm::grouped ? groupHas(item.toObject(), script) : commandNames(item.toObject(), script);
    });
}

QJsonObject newEntry(const TagInstall::HookEntry& entry, const QString& hooksFolder, HookForm form)
{
    if (form == HookForm::flat) {
        return QJsonObject{{kCommand, commandFor(hooksFolder, entry.script)},
                           {QStringLiteral("timeout"), TagInstall::kCursorTimeoutSeconds}};
    }
    QJsonObject hook{{QStringLiteral("type"), kCommand}, {kCommand, commandFor(hooksFolder, entry.script)}};
    if (entry.statusMessage)
        hook.insert(QStringLiteral("statusMessage"), *entry.statusMessage);
    QJsonObject group{{kHooks, QJsonArray{hook}}};
    if (entry.matcher)
        group.insert(QStringLiteral("matcher"), *entry.matcher);
    return group;
}

// Appends each missing entry to its event's list and writes the file when one was added.
void registerEntries(const QString& file, const QString& hooksFolder, const QList<TagInstall::HookEntry>& entries,
                     HookForm form, const RegistrationTexts& texts)
{
    auto [read, object] = readConfig(file);
    if (read == ConfigRead::refused) {
        qCCritical(lcRuntime).noquote() << texts.notParseable;
        return;
    }
    // Cursor's format version, written only along with a new entry.
    if (form == HookForm::flat && !object.contains(QStringLiteral("version")))
        object.insert(QStringLiteral("version"), 1);
    QJsonObject hooks = object.value(kHooks).toObject();
    bool changed = false;
    for (const TagInstall::HookEntry& entry : entries) {
        QJsonArray list = listOfObjects(hooks, entry.event);
        if (entryPresent(list, entry.script, form))
            continue;
        list.append(newEntry(entry, hooksFolder, form));
        hooks.insert(entry.event, list);
        changed = true;
    }
    if (!changed)
        return;
    object.insert(kHooks, hooks);
    mkpath(QFileInfo(file).absolutePath());
    if (TagInstall::writeAgentConfig(file, serialised(object)))
        qCInfo(lcRuntime).noquote() << texts.registered;
}

void copyInto(const QString& resourceFolder, const QString& resource, const QString& folder, const QString& name,
              int mode)
{
    mkpath(folder);
    TagInstall::installTagFile(resourceFolder + u'/' + resource, folder + u'/' + name, mode);
}

} // namespace

const QStringList& TagInstall::scripts()
{
    static const QStringList names{
        QStringLiteral("quillmar-tag.sh"),      QStringLiteral("quillmar-stop.sh"),
        QStringLiteral("quillmar-session-start.sh"), QStringLiteral("quillmar-tag-ctl.sh"),
        QStringLiteral("quillmar-tag-cursor.sh"), QStringLiteral("quillmar-stop-cursor.sh"),
    };
    return names;
}

QList<TagInstall::HookEntry> TagInstall::claudeEntries()
{
    return {{QStringLiteral("PreToolUse"), QStringLiteral("quillmar-tag.sh"), kClaudeMatcher, kStatusMessage},
            {QStringLiteral("Stop"), QStringLiteral("quillmar-stop.sh"), std::nullopt, std::nullopt},
            {QStringLiteral("SessionStart"), QStringLiteral("quillmar-session-start.sh"), std::nullopt, std::nullopt}};
}

QList<TagInstall::HookEntry> TagInstall::codexEntries()
{
    return {{QStringLiteral("PreToolUse"), QStringLiteral("quillmar-tag.sh"), kCodexMatcher, std::nullopt},
            {QStringLiteral("Stop"), QStringLiteral("quillmar-stop.sh"), std::nullopt, std::nullopt},
            {QStringLiteral("SessionStart"), QStringLiteral("quillmar-session-start.sh"), std::nullopt, std::nullopt}};
}

QList<TagInstall::HookEntry> TagInstall::cursorEntries()
{
    return {{QStringLiteral("beforeShellExecution"), QStringLiteral("quillmar-tag-cursor.sh"), std::nullopt, std::nullopt},
            {QStringLiteral("beforeMCPExecution"), QStringLiteral("quillmar-tag-cursor.sh"), std::nullopt, std::nullopt},
            {QStringLiteral("stop"), QStringLiteral("quillmar-stop-cursor.sh"), std::nullopt, std::nullopt}};
}

QString TagInstall::hooksFolder(const QString& home)
{
    return home + u"/.quillmar/hooks";
}

QString TagInstall::tagFolder(const QString& home)
{
    return home + u"/.claude/quillmar-tag";
}

void TagInstall::installTagHooks(const QString& home, const QString& resourceFolder)
{
    if (!QFileInfo(resourceFolder).isDir()) {
        qCInfo(lcRuntime) << "tag install: no QuillmarTag resource bundled \u2014 skipping";
        return;
    }
    const QString hooks = hooksFolder(home);
    // The product's folder is the user's alone (the policy file lives in it too), whichever
    // of the two makes it first; one made already is left as it is.
    const QString product = QFileInfo(hooks).absolutePath();
    if (!QFileInfo(product).isDir()) {
        mkpath(home);
        (void)::mkdir(native(product).constData(), 0700);
    }
    mkpath(hooks);
    for (const QString& script : scripts())
        installTagFile(resourceFolder + u"/hooks/" + script, hooks + u'/' + script, 0755);
    copyInto(resourceFolder, QStringLiteral("tag.md"), home + u"/.claude/commands", QStringLiteral("tag.md"), 0644);
    registerClaudeTagHooks(home, hooks);
    installCodexTag(home, resourceFolder, hooks);
    installCursorTag(home, resourceFolder, hooks);
    pruneStaleTagFlags(home);
}

void TagInstall::installTagFile(const QString& source, const QString& destination, int mode)
{
    const auto bytes = readResource(source);
    if (!bytes)
        return;
    if (!isLink(destination) && paths::readRegularFile(destination) == bytes) {
        (void)::chmod(native(destination).constData(), static_cast<mode_t>(mode));
        return;
    }
    (void)replaceNoFollow(destination, *bytes, static_cast<mode_t>(mode));
}

void TagInstall::registerClaudeTagHooks(const QString& home, const QString& hooksFolder)
{
    registerEntries(home + u"/.claude/settings.json", hooksFolder, claudeEntries(), HookForm::grouped,
                    {QStringLiteral("tag install: ~/.claude/settings.json is not parseable JSON \u2014 leaving it untouched"),
                     QStringLiteral("tag install: registered Quillmar hooks in ~/.claude/settings.json")});
}

void TagInstall::registerTagHooksFile(const QString& hooksFile, const QString& hooksFolder,
                                      const QList<HookEntry>& entries, const QString& agentName)
{
    const QString name = QFileInfo(hooksFile).fileName();
    registerEntries(hooksFile, hooksFolder, entries, HookForm::grouped,
                    {u"tag install: " + name + u" for " + agentName + u" is not parseable JSON \u2014 leaving it untouched",
                     u"tag install: registered Quillmar hooks for " + agentName + u" in " + name});
}

void TagInstall::installCodexTag(const QString& home, const QString& resourceFolder, const QString& hooksFolder)
{
    copyInto(resourceFolder, QStringLiteral("hooks/tag-codex.SKILL.md"), home + u"/.codex/skills/tag",
             QStringLiteral("SKILL.md"), 0644);
    registerTagHooksFile(home + u"/.codex/hooks.json", hooksFolder, codexEntries(), QStringLiteral("codex"));
}

void TagInstall::installCursorTag(const QString& home, const QString& resourceFolder, const QString& hooksFolder)
{
    copyInto(resourceFolder, QStringLiteral("hooks/tag-cursor.command.md"), home + u"/.cursor/commands",
             QStringLiteral("tag.md"), 0644);

    registerEntries(home + u"/.cursor/hooks.json", hooksFolder, cursorEntries(), HookForm::flat,
                    {QStringLiteral("tag install: ~/.cursor/hooks.json is not parseable JSON \u2014 leaving it untouched"),
                     QStringLiteral("tag install: registered Quillmar hooks in ~/.cursor/hooks.json")});
}

void TagInstall::pruneStaleTagFlags(const QString& home)
{
    const QDir folder(tagFolder(home));
    if (!folder.exists())
        return;
    static const QRegularExpression digest(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    const QStringList names = folder.entryList(QDir::Files);
    for (const QString& name : names) {
        const QFileInfo info(folder.filePath(name));
        if (info.suffix() != QStringLiteral("on") || !digest.match(info.completeBaseName()).hasMatch())
            continue;
        const auto bytes = paths::readRegularFile(info.filePath());
        if (!bytes)
            continue;
        const QString path = QString::fromUtf8(*bytes).trimmed();
        if (path.isEmpty() || QFileInfo::exists(path))
            continue;
        (void)QFile::remove(info.filePath());
        // What the hooks noted beside the flag goes with it.
        for (const QString& sidecar : {QStringLiteral(".quiet"), QStringLiteral(".session")})
            (void)QFile::remove(folder.filePath(info.completeBaseName() + sidecar));
        qCInfo(lcRuntime).noquote() << u"tag install: pruned stale tag flag for " + loggable(path);
    }
}

bool TagInstall::writeAgentConfig(const QString& path, const QByteArray& bytes, const std::function<void()>& beforeRename)
{
    // A linked configuration (a dotfiles checkout, say) is written at its target.
    QString target = path;
    if (isLink(path)) {
        const QFileInfo link(path);
        target = link.canonicalFilePath().isEmpty() ? link.symLinkTarget() : link.canonicalFilePath();
    }
    const auto prior = paths::readRegularFile(target);
    const QString backup = target + u".bak";
    if (prior && !QFileInfo::exists(backup) && !isLink(backup)) {
        try {
            const auto file = paths::createExclusiveFile(backup);
            if (file->write(*prior) != prior->size() || !file->flush()) {
                file->close();
                QFile::remove(backup);
            }
        } catch (const PathError&) {
            // Someone else's backup got there first; it is theirs to keep.
        }
    }
    QSaveFile file(target);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!prior)
        (void)file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return false;
    }
    if (beforeRename)
        beforeRename();
    return file.commit();
}

bool TagInstall::writeTagGatewayDiscovery(const QString& home, quint16 port, const QString& token)
{
    const QString folder = tagFolder(home);
    mkpath(folder);
    (void)::chmod(native(folder).constData(), 0700);
    const QJsonObject discovery{{QStringLiteral("port"), port}, {QStringLiteral("token"), token}};
    // Its token is this launch's: after a crash it is stale whatever the file holds.
    return replaceNoFollow(folder + u"/gateway.json", serialised(discovery), 0600, Durability::thisLaunch);
}

void TagInstall::removeTagGatewayDiscovery(const QString& home)
{
    (void)QFile::remove(tagFolder(home) + u"/gateway.json");
}

void TagInstall::forgetStoredTagGatewayToken(UserDefaults& defaults)
{
    const QString key = QStringLiteral("companion.tagGatewayToken");
    if (defaults.contains(key))
        defaults.remove(key);
}

QStringList TagInstall::tagLogURLs(const QString& home, const std::optional<QString>& tagLogSetting)
{
    const QString current = tagLogSetting ? *tagLogSetting : tagFolder(home) + u"/tag-log.jsonl";
    return {current, current + u".1"};
}

std::optional<QString> TagInstall::tagLogSetting()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QUILLMAR_TAG_LOG")))
        return std::nullopt;
    return environment.value(QStringLiteral("QUILLMAR_TAG_LOG"));
}

qint64 TagInstall::tagLogBytes(const QStringList& tagLogs)
{
    qint64 total = 0;
    for (const QString& path : tagLogs) {
        struct stat info {};
        if (::stat(native(path).constData(), &info) == 0)
            total += info.st_size;
    }
    return total;
}

void TagInstall::clearTagLogs(const QStringList& tagLogs)
{
    for (const QString& path : tagLogs) {
        if (QFileInfo::exists(path) || isLink(path))
            (void)QFile::remove(path);
    }
}

QCoro::Task<std::optional<QString>> TagInstall::storedIngestToken(UserDefaults& defaults)
{
    const QString service = networking::CompanionIdentityStore::service;
    const std::optional<QString> legacy = defaults.string(kIngestTokenKey);
    if (legacy) {
        const QByteArray bytes = legacy->toUtf8();
        const keychain::KeychainStatus moved = co_await keychain::writeItem(service, kIngestTokenKey, bytes);
        if (moved.isSuccess()) {
            defaults.remove(kIngestTokenKey);
            qCInfo(lcRuntime) << "ingest token: moved from the settings file into the keyring";
        } else {
            qCWarning(lcRuntime).noquote() << u"ingest token: could not move it into the keyring: " + moved.errorText;
        }
        co_return legacy;
    }
    const keychain::KeychainReadResult stored = co_await keychain::readItem(service, kIngestTokenKey);
    if (!stored.status.isSuccess()) {
        if (!stored.status.is(keychain::KeychainCode::entryNotFound))
            qCWarning(lcRuntime).noquote() << u"ingest token: keyring not readable: " + stored.status.errorText;
        co_return std::nullopt;
    }
    co_return QString::fromUtf8(stored.data);
}

QByteArray TagInstall::launchScript(const QString& folder, const QString& command)
{
    return QString(u"#!/bin/sh\ncd " + text::shellSingleQuoted(folder) + u" || exit 1\nexec " + command + u'\n').toUtf8();
}

QString TagInstall::openInTerminal(const QString& folder, const QString& command, const QString& scriptFolder,
                                   const QString& launcher)
{
    using Code = TerminalLaunchErrorCode;
    const QString path = scriptFolder + u"/quillmar-launch-"
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u".sh";
    const QByteArray script = launchScript(folder, command);
    try {
        const auto file = paths::createExclusiveFile(path);
        if (::fchmod(file->handle(), 0700) != 0)
            throw TerminalLaunchError(Code::cannotSetMode, u"The launch script " + path + u" could not be made runnable.");
        if (file->write(script) != script.size() || !file->flush())
            throw TerminalLaunchError(Code::cannotWriteScript, u"The launch script " + path + u" could not be written.");
    } catch (const PathError& error) {
        throw TerminalLaunchError(Code::cannotWriteScript, error.message());
    }
    const QString program = QFileInfo(launcher).isAbsolute() ? launcher : QStandardPaths::findExecutable(launcher);
    if (program.isEmpty() || !QProcess::startDetached(program, {QStringLiteral("-e"), QStringLiteral("sh"), path})) {
        throw TerminalLaunchError(Code::cannotStartLauncher,
                                  u"The terminal (" + launcher + u") could not be started. The launch script is at "
                                      + path + u'.');
    }
    return path;
}

QString TagInstall::openInTerminal(const QString& folder, const QString& command)
{
    QString scriptFolder;
    try {
        scriptFolder = paths::privateTemporaryFolder();
    } catch (const PathError& error) {
        throw TerminalLaunchError(TerminalLaunchErrorCode::cannotWriteScript, error.message());
    }
    return openInTerminal(folder, command, scriptFolder);
}

struct TagHookInstall::Running {
    QFuture<void> done;
    std::unique_ptr<QThread> thread;
};

TagHookInstall::TagHookInstall(QString home, QString resourceFolder) : m_running(std::make_unique<Running>())
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_running->done = promise->future();
    m_running->thread.reset(QThread::create([promise, home = std::move(home), resourceFolder = std::move(resourceFolder)] {
        try {
            TagInstall::installTagHooks(home, resourceFolder);
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"tag install: stopped: " + messageOf(error);
        }
        promise->finish();
    }));
    m_running->thread->setObjectName(QStringLiteral("tag-install"));
    m_running->thread->start();
}

TagHookInstall::~TagHookInstall()
{
    m_running->thread->wait();
}

QCoro::Task<void> TagHookInstall::finished() const
{
    // A copy: the future stays valid while this coroutine is suspended.
    QFuture<void> done = m_running->done;
    co_await done;
}

bool TagInstall::containsAllWords(const QStringList& words, const QSet<QString>& set)
{
    return std::all_of(words.begin(), words.end(), [&](const QString& word) { return set.contains(word); });
}

} // namespace quillmar::runtime
