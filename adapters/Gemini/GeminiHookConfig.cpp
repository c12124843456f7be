/*
 * Gates a worker's tool calls by changing its hook folder in steps that can be undone. An
 * installation sweeps what earlier runs left, inspects the folder, saves a record of the prior
 * state, and then writes the token file, the script and the merged settings. Undoing works from an
 * `Installation` value, whether a caller hands it in, a failed installation does, or it is read
 * back from a record. The record has to be written before the first change and deleted after the
 * last, or a crash in between would leave a gate that nothing removes.
 */
#include "adapters/Gemini/GeminiHookConfig.h"

#include "adapters/Gemini/GeminiLogging.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::gemini {

namespace {

using Code = GeminiHookConfigErrorCode;

// Reads `errno`, so it has to run before another call overwrites the value.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// System calls take bytes; Qt's file name encoding makes them name the same file as `QFile` and
// `QDir` do.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// `none` also stands for a path that `lstat` could not examine; `other` covers pipes, sockets and
// devices.
enum class Entry { none, link, directory, file, other };

// `lstat` describes the entry itself, so a link is reported as a link even when it points at a
// folder or at nothing. With `stat`, a link to a directory would pass as a directory.
Entry entryAt(const QString& path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return Entry::none;
    if (S_ISLNK(info.st_mode))
        return Entry::link;
    if (S_ISDIR(info.st_mode))
        return Entry::directory;
    if (S_ISREG(info.st_mode))
        return Entry::file;
    return Entry::other;
}

// Gives a link an error of its own. The writers keep the rule for the last path component as well:
// `writeNewFile` fails on an existing entry, and `replaceFile` renames over a link instead of
// writing to its target.
void refuseLink(const QString& path)
{
    if (entryAt(path) == Entry::link) {
        throw GeminiHookConfigError(Code::linkRefused,
                                    u"The Gemini hook was not installed: " + path
                                        + u" is a link, and nothing is written through a link. The folder was left unchanged.");
    }
}

// Writes `data` to a new file at `path` (nothing may be there, a link included) with `mode`.
void writeNewFile(const QString& path, const QByteArray& data, mode_t mode)
{
    // `O_EXCL` makes the check for an existing entry and the creation one step, so nothing can
    // slip in between them. `O_CLOEXEC` keeps the descriptor out of programs started by other
    // threads meanwhile.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        throw GeminiHookConfigError(errno == EEXIST ? Code::alreadyPresent : Code::cannotWrite,
                                    u"The file " + path + u" could not be created: " + systemError() + u'.');
    }
    // `open` reduces the mode by the process's umask, and `fchmod` sets it exactly. With umask
    // 077, a file meant to be 0644 would otherwise come out as 0600.
    bool written = ::fchmod(fd, mode) == 0;
    qsizetype done = 0;
    // `write` may take fewer bytes than offered: of 10 bytes it may take 6, and the next round
    // offers the 4 from offset 6. An interrupted call is repeated; another error, or a result of
    // 0, ends the loop as a failure.
    while (written && done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    // `fsync` stands first so that it runs in either case, and it can only turn success into
    // failure. For `replaceFile` it puts the content on disk before the rename makes it the live
    // file.
    written = ::fsync(fd) == 0 && written;
    // Taken here because `close` and `unlink` may set `errno` anew.
    const QString error = systemError();
    ::close(fd);
    // A partial file is removed, since a later installation would stop at it as already present.
    if (!written) {
        ::unlink(native(path).constData());
        throw GeminiHookConfigError(Code::cannotWrite, u"The file " + path + u" could not be written: " + error + u'.');
    }
}

// The permission bits of a regular file, including setuid, setgid and sticky. A missing file, a
// link or another kind of entry gives `fallback`.
mode_t modeOf(const QString& path, mode_t fallback)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return fallback;
    return info.st_mode & 07777;
}

// Replaces the file at `path` with `data`: a temporary file beside it, renamed over it.
void replaceFile(const QString& path, const QByteArray& data)
{
    // The temporary file sits in the same folder because `rename` cannot move a file between file
    // systems. The random name keeps two replacements from meeting.
    const QString temporary = QFileInfo(path).absolutePath() + u"/.quillmar-"
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".tmp";
    // The new file takes over the old one's mode, so settings kept at 0600 stay at 0600; 0644
    // applies when there is no regular file yet.
    writeNewFile(temporary, data, modeOf(path, 0644));
    // The rename swaps the entry in one step, so a reader such as the agent sees the old settings
    // or the new ones, never half of a file.
    if (::rename(native(temporary).constData(), native(path).constData()) != 0) {
        const QString error = systemError();
        ::unlink(native(temporary).constData());
        throw GeminiHookConfigError(Code::cannotWrite, u"The file " + path + u" could not be replaced: " + error + u'.');
    }
}

// The name alone identifies the gate, because the script's path differs between worker folders. An
// entry that is not an object has no name and does not match.
bool isGateEntry(const QJsonValue& hook)
{
    return hook.toObject().value(QStringLiteral("name")).toString() == GeminiHookConfig::kHookName;
}

// The prior settings without a gate an earlier run left behind; none when there was none.
std::optional<QJsonObject> withoutStaleGate(const QJsonObject& settings)
{
    // Missing keys and values of another type read as empty here, so oddly shaped settings end as
    // "no gate found" and are left as they are.
    QJsonObject hooks = settings.value(QStringLiteral("hooks")).toObject();
    const QJsonArray before = hooks.value(QStringLiteral("BeforeTool")).toArray();
    bool found = false;
    QJsonArray kept;
    for (const QJsonValue& group : before) {
        QJsonObject groupObject = group.toObject();
        const QJsonArray groupHooks = groupObject.value(QStringLiteral("hooks")).toArray();
        QJsonArray keptHooks;
        for (const QJsonValue& hook : groupHooks) {
            if (isGateEntry(hook))
                found = true;
            else
                keptHooks.append(hook);
        }
        // Equal sizes mean the group held no gate, and it is kept untouched. A group of the gate
        // and one other hook keeps that other hook; a group of the gate alone is dropped with its
        // matcher.
        if (keptHooks.size() == groupHooks.size()) {
            kept.append(group);
        } else if (!keptHooks.isEmpty()) {
            groupObject.insert(QStringLiteral("hooks"), keptHooks);
            kept.append(groupObject);
        }
    }
    // Having no result tells `install` to keep the file's original bytes; returning an equal
    // object would make it encode them again.
    if (!found)
        return std::nullopt;
    QJsonObject cleaned = settings;
    // Containers emptied by the removal go too, so `{"hooks":{"BeforeTool":[gate]}}` becomes `{}`
    // and not a shell of empty keys.
    if (kept.isEmpty())
        hooks.remove(QStringLiteral("BeforeTool"));
    else
        hooks.insert(QStringLiteral("BeforeTool"), kept);
    if (hooks.isEmpty())
        cleaned.remove(QStringLiteral("hooks"));
    else
        cleaned.insert(QStringLiteral("hooks"), hooks);
    return cleaned;
}

// The record's own path is not in it, because the file is named only after the content is settled;
// `decodeRecord` fills it in from where the file was found.
QByteArray encodeRecord(const GeminiHookConfig::Installation& installation)
{
    QJsonObject record{
        {QStringLiteral("settingsPath"), installation.settingsPath},
        {QStringLiteral("scriptPath"), installation.scriptPath},
        {QStringLiteral("headerPath"), installation.headerPath},
        {QStringLiteral("createdGeminiDir"), installation.createdGeminiDir},
    };
    // Base64 carries the bytes through JSON unchanged even when they are not valid text. The
    // presence of the key is what tells "restore this content" from "there was no settings file".
    if (installation.priorSettingsData) {
        record.insert(QStringLiteral("priorSettingsData"),
                      QString::fromLatin1(installation.priorSettingsData->toBase64()));
    }
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// Broken JSON parses to an empty object, fails the path check below and gives no installation, so
// the caller needs no separate parse error.
std::optional<GeminiHookConfig::Installation> decodeRecord(const QByteArray& data, const QString& recordPath)
{
    const QJsonObject record = QJsonDocument::fromJson(data).object();
    GeminiHookConfig::Installation installation;
    installation.settingsPath = record.value(QStringLiteral("settingsPath")).toString();
    installation.scriptPath = record.value(QStringLiteral("scriptPath")).toString();
    installation.headerPath = record.value(QStringLiteral("headerPath")).toString();
    installation.createdGeminiDir = record.value(QStringLiteral("createdGeminiDir")).toBool();
    const QJsonValue prior = record.value(QStringLiteral("priorSettingsData"));
    if (prior.isString())
        installation.priorSettingsData = QByteArray::fromBase64(prior.toString().toLatin1());
    installation.recordPath = recordPath;
    // Only paths of one hook folder are ever touched.
    const QString folder = QFileInfo(installation.settingsPath).path();
    // `restore` deletes the script and header paths, so a damaged or edited record must not name
    // others. For settings in `/w/.gemini`, the script has to be exactly
    // `/w/.gemini/quillmar-hook.sh`, and the header file has to lie beside it under its own fixed
    // name.
    if (installation.settingsPath.isEmpty() || QFileInfo(folder).fileName() != GeminiHookConfig::kFolderName
        || installation.scriptPath != folder + u'/' + GeminiHookConfig::scriptFileName
        || installation.headerPath != folder + u'/' + GeminiHookConfig::headerFileName)
        return std::nullopt;
    return installation;
}

// Runs before the worker's folder is touched, so a failure here needs no undoing, and each failure
// is reported as `cannotRecord`.
QString recordInstallation(const GeminiHookConfig::Installation& installation, const QString& recordsFolder)
{
    if (recordsFolder.isEmpty() || !QDir().mkpath(recordsFolder)) {
        throw GeminiHookConfigError(Code::cannotRecord,
                                    u"The Gemini hook was not installed: its record could not be kept in "
                                        + recordsFolder + u". The folder was left unchanged.");
    }
    const QString path = recordsFolder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".json";
    try {
        // Mode 0600, as the record holds a full copy of the user's settings.
        writeNewFile(path, encodeRecord(installation), 0600);
    } catch (const GeminiHookConfigError& error) {
        throw GeminiHookConfigError(Code::cannotRecord, u"The Gemini hook was not installed: " + error.message()
                                                            + u" The folder was left unchanged.");
    }
    return path;
}

// The lock is held through the whole sweep. A second thread therefore waits until it is over
// before it records its own installation, which the sweep would otherwise take for a leftover and
// remove while in use.
void sweepOnce(const QString& recordsFolder)
{
    static std::mutex mutex;
    static std::set<QString> swept;
    const std::lock_guard lock(mutex);
    // The folder is marked before the sweep runs, so records that fail to restore are not tried
    // again by this process's later installations.
    if (!swept.insert(recordsFolder).second)
        return;
    GeminiHookConfig::restoreRecorded(recordsFolder);
}

} // namespace

QString GeminiHookConfig::gatewayURL(quint16 port)
{
    return u"http://127.0.0.1:" + QString::number(port) + u"/gemini/before-tool";
}

// The script and the gateway share three formats that must change together: the 32-digit nonce,
// the bytes hashed for the proof, and the exact spelling of the allow reply. The script compares
// text and does not parse JSON, so even an added space in an allow turns it into a denial.
QString GeminiHookConfig::hookScript(const QString& gatewayURL, int maxTimeSeconds, const QString& headerPath,
                                     const QString& answerKey)
{
    // Only hex goes into the script as the key: anything else leaves it empty, and no allow
    // can then be vouched for.
    const bool hex = !answerKey.isEmpty()
                     && std::all_of(answerKey.begin(), answerKey.end(), [](QChar c) {
                            // Upper-case digits are refused too; `freshAnswerKey` produces lower
                            // case only.
                            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
                        });
    // The four values are filled in by a single `arg` call, which does not look for place markers
    // inside values already inserted; with chained calls, a folder named `%3` would be replaced in
    // turn. The `%s` of the shell's `printf` stays, as no digit follows the percent sign.
    return QStringLiteral(
               "#!/bin/sh\n"
               "# Quillmar Gemini BeforeTool gate.\n"
               "# gemini runs this synchronously and blocks the tool call on it. We forward the BeforeTool\n"
               "# stdin payload to Quillmar's loopback gateway and echo the gateway's verdict on stdout.\n"
               "# The X-Quillmar-Token header, read by curl from an owner-only file so that no process\n"
               "# list shows it, authenticates this hook to the gateway. The gateway's allow carries a\n"
               "# proof: the SHA-256 of the answer key below, this request's fresh nonce and the word\n"
               "# allow. The key is never sent and only this owner-only script holds it (printf is the\n"
               "# shell's own, so no process list shows it either): another program answering on the\n"
               "# port cannot allow. FAIL-CLOSED: only the gateway's own two answers pass (an allow\n"
               "# whose proof holds, or a deny with no second decision in it); an unreachable gateway,\n"
               "# a timeout, an error status, or any other reply prints an explicit DENY. We ALWAYS\n"
               "# exit 0: a non-zero exit, or a reply without a decision, would let the tool RUN\n"
               "# (fail-open).\n"
               "key=%4\n"
               "nonce=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \\n')\n"
               "reply=$(cat | curl -sf --max-time %1 \\\n"
               "  -H 'Content-Type: application/json' \\\n"
               "  -H @%2 \\\n"
               "  -H \"X-Quillmar-Nonce: $nonce\" \\\n"
               "  --data-binary @- \\\n"
               "  %3) || reply=\n"
               "case $reply in\n"
               "  *'\"decision\"'*'\"decision\"'*) reply= ;;\n"
               "  '{\"decision\":\"allow\",\"proof\":\"'*'\"}')\n"
               "    proof=${reply#'{\"decision\":\"allow\",\"proof\":\"'}\n"
               "    proof=${proof%'\"}'}\n"
               "    expected=\n"
               "    if [ ${#nonce} -eq 32 ] && [ -n \"$key\" ]; then\n"
               "      expected=$(printf '%s\\n%s\\nallow\\n%s' \"$key\" \"$nonce\" \"$key\" | sha256sum | cut -c1-64)\n"
               "    fi\n"
               "    if [ -n \"$expected\" ] && [ \"$proof\" = \"$expected\" ]; then\n"
               "      reply='{\"decision\":\"allow\"}'\n"
               "    else\n"
               "      reply=\n"
               "    fi ;;\n"
               "  '{\"decision\":\"deny\"'*'}') ;;\n"
               "  *) reply= ;;\n"
               "esac\n"
               "[ -n \"$reply\" ] || reply='{\"decision\":\"deny\",\"reason\":\"Quillmar unreachable; denying by policy (fail-closed).\"}'\n"
               "printf '%s' \"$reply\"\n"
               "exit 0")
        .arg(QString::number(maxTimeSeconds), text::shellSingleQuoted(headerPath), text::shellSingleQuoted(gatewayURL),
             hex ? answerKey : QStringLiteral("''"));
}

// Other settings and other hook events are carried over. The user's own BeforeTool hooks are set
// aside while the gate is installed and come back with the prior bytes.
QJsonObject GeminiHookConfig::mergedSettings(const std::optional<QJsonObject>& prior, const QString& scriptPath,
                                             qint64 timeoutMilliseconds)
{
    QJsonObject settings = prior.value_or(QJsonObject{});
    QJsonObject hooks = settings.value(QStringLiteral("hooks")).toObject();
    // The name has to stay the one `isGateEntry` looks for, or a gate left by a crash could not be
    // told from the user's hooks.
    const QJsonObject gate{
        {QStringLiteral("name"), kHookName},
        {QStringLiteral("type"), QStringLiteral("command")},
        {QStringLiteral("command"), text::shellSingleQuoted(scriptPath)},
        {QStringLiteral("timeout"), timeoutMilliseconds},
    };
    const QJsonObject group{
        {QStringLiteral("matcher"), kMatcher},
        {QStringLiteral("hooks"), QJsonArray{gate}},
    };
    hooks.insert(QStringLiteral("BeforeTool"), QJsonArray{group});
    settings.insert(QStringLiteral("hooks"), hooks);
    return settings;
}

QString GeminiHookConfig::defaultRecordsFolder()
{
    return paths::inApplicationSupport(u"QuillmarCompanion/GeminiHooks");
}

// Checks come first and change nothing in the worker's folder, then the record is written, then
// the files. A new check belongs before the record, and a new file has to be covered by `restore`
// too.
GeminiHookConfig::Installation GeminiHookConfig::install(const QString& workerFolder, quint16 port, int limitSeconds,
                                                         const QString& token, const QString& recordsFolder,
                                                         const QString& answerKey)
{
    // Has to come before this installation's own record exists. It may also clear a leftover gate
    // from this very folder, which would fail the checks below.
    sweepOnce(recordsFolder);

    const QString hookFolder = QDir(workerFolder).absoluteFilePath(kFolderName);
    Installation installation;
    installation.scriptPath = hookFolder + u'/' + scriptFileName;
    installation.headerPath = hookFolder + u'/' + headerFileName;
    installation.settingsPath = hookFolder + u'/' + settingsFileName;

    const Entry folderEntry = entryAt(hookFolder);
    refuseLink(hookFolder);
    if (folderEntry != Entry::none && folderEntry != Entry::directory) {
        throw GeminiHookConfigError(Code::cannotWrite, u"The Gemini hook was not installed: " + hookFolder
                                                           + u" is not a folder. The folder was left unchanged.");
    }
    // Decided before the folder is created; afterwards nothing could tell a new folder from the
    // user's own.
    installation.createdGeminiDir = folderEntry == Entry::none;
    // Both files are deleted by `restore`, so neither may exist beforehand: a present one may
    // belong to the user or to another installation in this folder.
    for (const QString& ours : {installation.scriptPath, installation.headerPath}) {
        refuseLink(ours);
        if (entryAt(ours) != Entry::none) {
            throw GeminiHookConfigError(Code::alreadyPresent, u"The Gemini hook was not installed: " + ours
                                                                  + u" already exists. The folder was left unchanged.");
        }
    }
    refuseLink(installation.settingsPath);
    const Entry settingsEntry = entryAt(installation.settingsPath);
    if (settingsEntry != Entry::none && settingsEntry != Entry::file) {
        throw GeminiHookConfigError(Code::cannotWrite, u"The Gemini hook was not installed: " + installation.settingsPath
                                                           + u" is not a file. The folder was left unchanged.");
    }

    std::optional<QJsonObject> prior;
    if (settingsEntry == Entry::file) {
        // The raw bytes are kept, since encoding parsed JSON again would lose the user's layout
        // and key order.
        installation.priorSettingsData = paths::readRegularFile(installation.settingsPath);
        if (!installation.priorSettingsData) {
            throw GeminiHookConfigError(Code::cannotWrite, u"The Gemini hook was not installed: "
                                                               + installation.settingsPath
                                                               + u" could not be read. The folder was left unchanged.");
        }
        // Settings that are not a JSON object do not stop the installation: `prior` stays empty,
        // the merged file holds the gate alone, and the bytes still come back on restore.
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(*installation.priorSettingsData, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            prior = document.object();
            if (auto cleaned = withoutStaleGate(*prior)) {
                prior = cleaned;
                // The cleaned object replaces the saved bytes as well, or the restore would bring
                // the stale gate back. In this case the file returns newly formatted.
                installation.priorSettingsData = QJsonDocument(*cleaned).toJson(QJsonDocument::Indented);
            }
        }
    }

    installation.recordPath = recordInstallation(installation, recordsFolder);
    try {
        if (installation.createdGeminiDir && !QDir().mkpath(hookFolder)) {
            throw GeminiHookConfigError(Code::cannotWrite, u"The folder " + hookFolder + u" could not be created.");
        }
        // Looks again, because the entry may have been exchanged for a link since the first check.
        refuseLink(hookFolder);
        // One "Name: value" line, the form in which curl reads headers from a file given as `-H
        // @file`.
        writeNewFile(installation.headerPath, QByteArray("X-Quillmar-Token: ") + token.toUtf8() + '\n', 0600);
        // The waits are nested: with a limit of 300 s, curl gives up after 330 s and the agent's
        // hook timeout is 1800 s. The gateway's own denial can thus arrive before curl stops, and
        // the script can print its denial before the agent stops waiting.
        writeNewFile(installation.scriptPath,
                     hookScript(gatewayURL(port), limitSeconds + kCurlGraceSeconds, installation.headerPath, answerKey)
                         .toUtf8(),
                     0700);
        const QJsonObject merged = mergedSettings(prior, installation.scriptPath, hookTimeoutMilliseconds);
        // The settings come last because they make the agent run the hook; by then the script and
        // the header file are complete.
        replaceFile(installation.settingsPath, QJsonDocument(merged).toJson(QJsonDocument::Indented));
    } catch (const GeminiHookConfigError& error) {
        // An error while undoing is only logged, so it cannot hide the reason for the failed
        // installation; the record then stays for a later sweep.
        try {
            restore(installation);
        } catch (const Error& undo) {
            qCCritical(lcGeminiHook).noquote() << "undoing a failed installation:" << undo.message();
        }
        // Rethrows the installation's error, not one met while undoing.
        throw;
    }
    return installation;
}

// Missing files are ignored, so this works on an installation that stopped at any step. If the
// whole worker folder is gone, writing prior settings back throws and keeps the record, while an
// installation without prior settings just drops its record.
void GeminiHookConfig::restore(const Installation& installation)
{
    const QString hookFolder = QFileInfo(installation.settingsPath).path();
    if (entryAt(hookFolder) == Entry::link) {
        throw GeminiHookConfigError(Code::linkRefused, u"The Gemini hook could not be removed: " + hookFolder
                                                           + u" is now a link, and nothing is written through a link.");
    }
    ::unlink(native(installation.scriptPath).constData());
    ::unlink(native(installation.headerPath).constData());
    if (installation.priorSettingsData) {
        // Removes the link itself and leaves its target alone. The new file then gets mode 0644,
        // as there is no regular file to take a mode from.
        if (entryAt(installation.settingsPath) == Entry::link)
            ::unlink(native(installation.settingsPath).constData());
        replaceFile(installation.settingsPath, *installation.priorSettingsData);
    } else {
        ::unlink(native(installation.settingsPath).constData());
    }
    // `rmdir` removes only an empty folder, so one in which the agent has stored files of its own
    // stays.
    if (installation.createdGeminiDir)
        ::rmdir(native(hookFolder).constData());
    // Comes last: an exception above skips it, and the record remains for another try.
    if (!installation.recordPath.isEmpty())
        ::unlink(native(installation.recordPath).constData());
}

// With three records, one unreadable and one whose restore throws, the result is 1 and two files
// stay in the folder.
int GeminiHookConfig::restoreRecorded(const QString& recordsFolder)
{
    if (recordsFolder.isEmpty())
        return 0;
    int restored = 0;
    const QDir folder(recordsFolder);
    // The list of names is complete before the loop starts, so records deleted by `restore` do not
    // disturb it. Links are passed over.
    for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks)) {
        const QString path = folder.absoluteFilePath(name);
        const auto data = paths::readRegularFile(path);
        const auto installation = data ? decodeRecord(*data, path) : std::nullopt;
        if (!installation) {
            qCWarning(lcGeminiHook).noquote() << "unreadable installation record kept:" << path;
            continue;
        }
        // Each record is handled on its own, so one folder that cannot be restored does not hold
        // up the others.
        try {
            restore(*installation);
            ++restored;
        } catch (const Error& error) {
            qCCritical(lcGeminiHook).noquote() << "restoring a recorded installation failed:" << error.message();
        }
    }
    return restored;
}

} // namespace quillmar::gemini
