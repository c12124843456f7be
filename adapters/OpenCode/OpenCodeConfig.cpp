/*
 * Tightens the permission rules in a folder's OpenCode configuration while workers use it, and
 * puts the earlier bytes back afterwards. A rewrite first stores the earlier content in a record
 * file and only then replaces the configuration, so a later run can still undo it after a crash.
 * Holds are counted per records folder and file in one process-wide map under one mutex; the last
 * release restores the file. A restore goes ahead only while the file still holds what was written
 * here, so later edits by others survive. The same bounded, link-refusing reader also serves the
 * lookup of the model backend, which changes nothing.
 */
#include "adapters/OpenCode/OpenCodeConfig.h"

#include "adapters/OpenCode/OpenCodeLogging.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::opencode {

namespace {

using Code = OpenCodeConfigErrorCode;

const QString kPermission = QStringLiteral("permission");
const QString kDefaultRule = QStringLiteral("*");
const QString kAsk = QStringLiteral("ask");
const QString kSchema = QStringLiteral("$schema");
// Used when there was no file whose mode could be carried over.
constexpr mode_t kNewFileMode = 0644;

// Reads `errno`, so call it before any other system call can overwrite the value.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

struct FileContent {
    QByteArray bytes;
    mode_t mode = kNewFileMode;
};

// The message promises an unchanged file, so this may be called only before the configuration is
// replaced; `replaceFile` throws its own text for later failures.
[[noreturn]] void refuse(Code code, const QString& path, const QString& reason)
{
    throw OpenCodeConfigError(code, u"The OpenCode rules were not tightened: " + path + u' ' + reason
                                        + u" It was left unchanged.");
}

// The file's bytes; none when there is no file. Refuses whatever is not a small regular file
// read without following a link (a FIFO is opened without blocking and refused).
std::optional<FileContent> readConfigFile(const QString& path, qint64 maxBytes = OpenCodeConfig::kMaxFileBytes)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) {
        // Only a missing file counts as "none"; any other failure refuses, so an existing file
        // that can't be examined is never mistaken for an absent one.
        if (errno == ENOENT)
            return std::nullopt;
        refuse(Code::cannotWrite, path, u"could not be examined: " + systemError() + u'.');
    }
    if (S_ISLNK(info.st_mode))
        refuse(Code::linkRefused, path, QStringLiteral("is a link, and nothing is read or written through a link."));
    if (!S_ISREG(info.st_mode))
        refuse(Code::cannotWrite, path, QStringLiteral("is not a regular file."));
    if (info.st_size > maxBytes)
        refuse(Code::tooLarge, path, QStringLiteral("is larger than 1 MiB."));
    // The path may have been exchanged since `lstat`, so the open refuses a link again (ELOOP) and
    // the `fstat` below checks the type of what was really opened.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        refuse(errno == ELOOP ? Code::linkRefused : Code::cannotWrite, path, u"could not be read: " + systemError() + u'.');
    FileContent content;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse(Code::cannotWrite, path, QStringLiteral("is not a regular file."));
    }
    // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
    content.mode = info.st_mode & 07777;
    char buffer[65536];
    bool failed = false;
    // The size is checked again while reading because the file can grow after `lstat`. The loop
    // ends once the limit is passed, so at most one buffer beyond it is held in memory.
    while (content.bytes.size() <= maxBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        content.bytes.append(buffer, n);
    }
    // Taken before `close`, which may change `errno`.
    const QString error = systemError();
    ::close(fd);
    if (failed)
        refuse(Code::cannotWrite, path, u"could not be read: " + error + u'.');
    if (content.bytes.size() > maxBytes)
        refuse(Code::tooLarge, path, QStringLiteral("is larger than 1 MiB."));
    return content;
}

// None both for text that does not parse and for valid JSON of another kind, such as an array.
std::optional<QJsonObject> objectOf(QByteArrayView bytes)
{
    try {
        const QJsonValue value = parseJson(bytes);
        if (value.isObject())
            return value.toObject();
    } catch (const Error&) {
    }
    return std::nullopt;
}

QJsonObject parseConfig(const QString& path, const QByteArray& bytes)
{
    if (auto object = objectOf(bytes))
        return *object;
    refuse(Code::notAnObject, path, QStringLiteral("is not one plain JSON object (comments are not read)."));
}

// Whether the file still holds what was written: OpenCode adds a "$schema" at start.
bool holdsWritten(const QByteArray& current, const QByteArray& written)
{
    // Compares parsed objects, so spacing and key order don't matter: {"permission":{"*":"ask"}}
    // still matches after a "$schema" member was added, but not after "ask" became "allow". If
    // either side is no object, only identical bytes match.
    auto now = objectOf(current);
    auto then = objectOf(written);
    if (!now || !then)
        return current == written;
    now->remove(kSchema);
    then->remove(kSchema);
    return *now == *then;
}

// Writes `data` to a new file at `path`, which must not exist (a link included), with `mode`.
bool writeNewFile(const QString& path, const QByteArray& data, mode_t mode, QString& error)
{
    std::unique_ptr<QFile> file;
    try {
        file = paths::createExclusiveFile(path);
    } catch (const PathError& failure) {
        error = failure.message();
        return false;
    }
    // The mode is set before any content is written, and the data is synced to disk before the
    // caller may rename the file into place. The chain stops at the first failure, and the partial
    // file is then removed.
    const bool written = ::fchmod(file->handle(), mode) == 0 && file->write(data) == data.size() && file->flush()
                         && ::fsync(file->handle()) == 0;
    if (!written)
        error = file->errorString();
    file->close();
    if (!written)
        ::unlink(native(path).constData());
    return written;
}

// Replaces `path` by a temporary file beside it, renamed over it; throws `code`.
void replaceFile(const QString& path, const QByteArray& data, mode_t mode, Code code)
{
    // The temporary file lies in the target's own folder because `rename` replaces atomically only
    // within one file system. Readers see either the old or the new content, and a failure leaves
    // the old one in place.
    const QString temporary = QFileInfo(path).absolutePath() + u"/." + QFileInfo(path).fileName() + u".quillmar-"
                              + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".tmp";
    QString error;
    if (!writeNewFile(temporary, data, mode, error))
        throw OpenCodeConfigError(code, u"The file " + path + u" could not be written: " + error + u'.');
    if (::rename(native(temporary).constData(), native(path).constData()) != 0) {
        error = systemError();
        ::unlink(native(temporary).constData());
        throw OpenCodeConfigError(code, u"The file " + path + u" could not be replaced: " + error + u'.');
    }
}

// One rewrite: what the restore needs.
struct Rewrite {
    QString path;
    // None means there was no file, so the restore deletes it; an empty array means there was an
    // empty file, which is written back.
    std::optional<QByteArray> prior;
    mode_t mode = kNewFileMode;
    // Exactly what was put into the file; the restore compares the current content with it.
    QByteArray written;
    QString recordPath;
};

QByteArray encodeRecord(const Rewrite& rewrite)
{
    // The contents go in as base64 since a JSON string can't carry arbitrary bytes. The mode is
    // stored as a decimal number, 0644 as 420. A missing "prior" stands for "there was no file".
    QJsonObject record{{QStringLiteral("path"), rewrite.path},
                       {QStringLiteral("mode"), static_cast<int>(rewrite.mode)},
                       {QStringLiteral("written"), QString::fromLatin1(rewrite.written.toBase64())}};
    if (rewrite.prior)
        record.insert(QStringLiteral("prior"), QString::fromLatin1(rewrite.prior->toBase64()));
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

std::optional<Rewrite> decodeRecord(const QByteArray& data, const QString& recordPath)
{
    const auto record = objectOf(data);
    if (!record)
        return std::nullopt;
    Rewrite rewrite;
    rewrite.path = record->value(QStringLiteral("path")).toString();
    // A mode that is missing or no number reads as -1 in the check below and rejects the record.
    const QJsonValue mode = record->value(QStringLiteral("mode"));
    const QJsonValue written = record->value(QStringLiteral("written"));
    // A missing key gives an undefined value, which is how "no file" stays distinct from an empty
    // file's "".
    const QJsonValue prior = record->value(QStringLiteral("prior"));
    // Only a project file of OpenCode's is ever touched.
    if (!QFileInfo(rewrite.path).isAbsolute() || QFileInfo(rewrite.path).fileName() != OpenCodeConfig::kFileName
        || mode.toInt(-1) < 0 || mode.toInt(-1) > 07777 || !written.isString()
        || !(prior.isString() || prior.isUndefined()))
        return std::nullopt;
    rewrite.mode = static_cast<mode_t>(mode.toInt());
    rewrite.written = QByteArray::fromBase64(written.toString().toLatin1());
    if (prior.isString())
        rewrite.prior = QByteArray::fromBase64(prior.toString().toLatin1());
    rewrite.recordPath = recordPath;
    return rewrite;
}

QString newRecord(const Rewrite& rewrite, const QString& recordsFolder)
{
    // Without a record there would be no way back after a crash, so the rewrite is refused.
    if (recordsFolder.isEmpty() || !QDir().mkpath(recordsFolder)) {
        refuse(Code::cannotRecord, rewrite.path,
               u"could not be recorded for its restore in " + recordsFolder + u'.');
    }
    const QString path = recordsFolder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".json";
    QString error;
    // Mode 0600, because the record holds a full copy of the user's configuration.
    if (!writeNewFile(path, encodeRecord(rewrite), 0600, error))
        refuse(Code::cannotRecord, rewrite.path, u"could not be recorded for its restore: " + error + u'.');
    return path;
}

// Puts the prior bytes back while the file holds what was written; false when that failed
// (the record is then kept for another try).
bool restoreRewrite(const Rewrite& rewrite)
{
    std::optional<FileContent> current;
    try {
        current = readConfigFile(rewrite.path);
    } catch (const OpenCodeConfigError& error) {
        qCWarning(lcOpenCodeConfig).noquote() << "not restored, the file changed:" << error.message();
        // True here means "settled", not "restored": the file is no longer the one written, so the
        // caller drops the record.
        return true;
    }
    // A file deleted in the meantime counts as changed too and is not created again.
    if (!current || !holdsWritten(current->bytes, rewrite.written)) {
        qCWarning(lcOpenCodeConfig).noquote() << "not restored, the file was changed since it was tightened:"
                                              << rewrite.path;
        return true;
    }
    if (!rewrite.prior) {
        // A file that vanished since the check above is already in the wanted state.
        if (::unlink(native(rewrite.path).constData()) != 0 && errno != ENOENT) {
            qCCritical(lcOpenCodeConfig).noquote() << "could not remove" << rewrite.path << ':' << systemError();
            return false;
        }
        return true;
    }
    try {
        replaceFile(rewrite.path, *rewrite.prior, rewrite.mode, Code::cannotWrite);
    } catch (const OpenCodeConfigError& error) {
        qCCritical(lcOpenCodeConfig).noquote() << "restoring failed:" << error.message();
        return false;
    }
    return true;
}

// `count` is the number of successful `writePermissionConfig` calls not yet matched by a restore;
// an entry in the map has at least 1.
struct Hold {
    int count = 0;
    Rewrite rewrite;
};

std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

// By records folder and file path; guarded by `lock()`.
std::map<std::pair<QString, QString>, Hold>& holds()
{
    static std::map<std::pair<QString, QString>, Hold> held;
    return held;
}

// The caller holds `lock()`. Records of live holds are skipped, since their files must stay
// tightened. The result counts the records settled and deleted, including those whose file had
// changed and was left alone.
int restoreRecordedLocked(const QString& recordsFolder)
{
    if (recordsFolder.isEmpty())
        return 0;
    QSet<QString> heldRecords;
    for (const auto& [key, hold] : holds())
        heldRecords.insert(hold.rewrite.recordPath);
    int restored = 0;
    const QDir folder(recordsFolder);
    for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks)) {
        const QString path = folder.absoluteFilePath(name);
        if (heldRecords.contains(path))
            continue;
        std::optional<Rewrite> rewrite;
        try {
            // Base64 of a prior file and of what was written.
            if (const auto data = readConfigFile(path, 4 * OpenCodeConfig::kMaxFileBytes))
                rewrite = decodeRecord(data->bytes, path);
        } catch (const OpenCodeConfigError&) {
        }
        // Kept rather than deleted, as it may be the only copy of someone's earlier configuration.
        if (!rewrite) {
            qCWarning(lcOpenCodeConfig).noquote() << "unreadable rewrite record kept:" << path;
            continue;
        }
        if (restoreRewrite(*rewrite)) {
            ::unlink(native(path).constData());
            ++restored;
        }
    }
    return restored;
}

// Runs the restore once per records folder in the life of the process; the folder counts as swept
// even if some of its records could not be settled.
void sweepOnceLocked(const QString& recordsFolder)
{
    static std::set<QString> swept;
    if (swept.insert(recordsFolder).second)
        restoreRecordedLocked(recordsFolder);
}

// The cleaned path is part of the map key, so "/a/b/" and "/a/./b" share one hold. Links in the
// folder's path are not resolved.
QString configPath(const QString& folder)
{
    return QDir::cleanPath(QDir(folder).absoluteFilePath(OpenCodeConfig::kFileName));
}

} // namespace

// Descends through nested objects and turns each "allow" into "ask": {"bash":{"git *":"allow","rm
// *":"deny"}} becomes {"bash":{"git *":"ask","rm *":"deny"}}. Other strings and other kinds of
// values come back as they were.
QJsonValue OpenCodeConfig::tightenPermission(const QJsonValue& value)
{
    if (value.isString())
        return value.toString() == u"allow" ? QJsonValue(kAsk) : value;
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto member = object.begin(); member != object.end(); ++member)
        *member = tightenPermission(*member);
    return object;
}

QJsonObject OpenCodeConfig::tightenedConfig(const QJsonObject& config)
{
    QJsonObject result = config;
    const QJsonValue permission = config.value(kPermission);
    QJsonObject top = permission.isObject() ? tightenPermission(permission).toObject() : QJsonObject{};
    // A catch-all already there is kept: "deny" stays, and "allow" has just become "ask". A
    // configuration without any permission ends up with {"*":"ask"}.
    if (!top.contains(kDefaultRule))
        top.insert(kDefaultRule, kAsk);
    result.insert(kPermission, top);
    // Agents and modes can carry rules of their own, so these are tightened as well. Entries
    // without a permission are left as they are, and no catch-all is added here.
    for (const QString& group : {QStringLiteral("agent"), QStringLiteral("mode")}) {
        if (!config.value(group).isObject())
            continue;
        QJsonObject entries = config.value(group).toObject();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            QJsonObject object = entry->toObject();
            if (!entry->isObject() || !object.contains(kPermission))
                continue;
            object.insert(kPermission, tightenPermission(object.value(kPermission)));
            *entry = object;
        }
        result.insert(group, entries);
    }
    return result;
}

std::optional<QString> OpenCodeConfig::describeBackend(const QString& name, const QJsonObject& entry)
{
    if (entry.value(QStringLiteral("npm")) != QJsonValue(QStringLiteral("@ai-sdk/openai-compatible")))
        return std::nullopt;
    const QString base = entry.value(QStringLiteral("options")).toObject().value(QStringLiteral("baseURL")).toString();
    if (base.isEmpty())
        return name;
    QUrl url(base, QUrl::StrictMode);
    // Falls back to the name alone, because the raw text of an address that can't be taken apart
    // might contain the very credentials removed below.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return name;
    // The text is recorded and shown: no credentials or query parameters go with it.
    url.setUserInfo({});
    url.setQuery(QString());
    url.setFragment(QString());
    return name + u" @ " + url.toString();
}

// Only a description for display, so a refused, missing or unparsable file gives none instead of
// an error.
std::optional<QString> OpenCodeConfig::detectBackend(const QString& folder)
{
    std::optional<QJsonObject> config;
    try {
        if (const auto content = readConfigFile(configPath(folder)))
            config = objectOf(content->bytes);
    } catch (const OpenCodeConfigError&) {
    }
    if (!config || !config->value(QStringLiteral("provider")).isObject())
        return std::nullopt;
    const QJsonObject providers = config->value(QStringLiteral("provider")).toObject();
    const QJsonValue model = config->value(QStringLiteral("model"));
    if (model.isString()) {
        // The provider is the part before the first slash: "local/llama/7b" looks up "local". If
        // it isn't an OpenAI-compatible entry, the search goes on through all the providers.
        const QStringList pieces = model.toString().split(u'/', Qt::SkipEmptyParts);
        if (!pieces.isEmpty() && providers.value(pieces.first()).isObject()) {
            if (auto text = describeBackend(pieces.first(), providers.value(pieces.first()).toObject()))
                return text;
        }
    }
    // QJsonObject keeps its keys in ascending order.
    for (auto provider = providers.begin(); provider != providers.end(); ++provider) {
        if (!provider->isObject())
            continue;
        if (auto text = describeBackend(provider.key(), provider->toObject()))
            return text;
    }
    return std::nullopt;
}

QString OpenCodeConfig::defaultRecordsFolder()
{
    return paths::inApplicationSupport(u"QuillmarCompanion/OpenCodeConfigs");
}

// Each successful call needs one `restorePermissionConfig` with the same arguments; a call that
// throws adds no hold. The mutex is held throughout, file access included, so two workers starting
// in one folder can't both take the file for the original.
void OpenCodeConfig::writePermissionConfig(const QString& folder, const QString& recordsFolder)
{
    const std::lock_guard guard(lock());
    // Must come before the file is read: a rewrite left by an earlier run would otherwise be
    // recorded as the user's own content, and the true original would never return.
    sweepOnceLocked(recordsFolder);

    const QString path = configPath(folder);
    const std::optional<FileContent> current = readConfigFile(path);
    const QJsonObject config = current ? parseConfig(path, current->bytes) : QJsonObject{};
    const QByteArray tightened = QJsonDocument(tightenedConfig(config)).toJson(QJsonDocument::Indented);

    const auto key = std::pair(recordsFolder, path);
    if (const auto held = holds().find(key); held != holds().end()) {
        Rewrite& rewrite = held->second.rewrite;
        // While the file still holds the first holder's text, a further holder only raises the
        // count.
        if (!current || !holdsWritten(current->bytes, rewrite.written)) {
            // Changed since the first holder's rewrite: tightened again, the prior bytes kept.
            Rewrite updated = rewrite;
            updated.written = tightened;
            // The record on disk is updated before the file, so that after a crash it already
            // knows the new text and the restore can recognise it. The hold in memory follows once
            // both writes succeeded.
            replaceFile(rewrite.recordPath, encodeRecord(updated), 0600, Code::cannotRecord);
            replaceFile(path, tightened, current ? current->mode : kNewFileMode, Code::cannotWrite);
            rewrite = updated;
        }
        ++held->second.count;
        return;
    }

    Rewrite rewrite;
    rewrite.path = path;
    if (current) {
        rewrite.prior = current->bytes;
        rewrite.mode = current->mode;
    }
    rewrite.written = tightened;
    // If the process ends between this step and the replacement, the file still has its earlier
    // content and the later sweep finds nothing of ours to undo.
    rewrite.recordPath = newRecord(rewrite, recordsFolder);
    try {
        replaceFile(path, tightened, rewrite.mode, Code::cannotWrite);
    } catch (const OpenCodeConfigError&) {
        ::unlink(native(rewrite.recordPath).constData());
        throw;
    }
    holds()[key] = Hold{1, rewrite};
}

void OpenCodeConfig::restorePermissionConfig(const QString& folder, const QString& recordsFolder)
{
    const std::lock_guard guard(lock());
    const auto held = holds().find(std::pair(recordsFolder, configPath(folder)));
    // With two holders the first release lowers the count from 2 to 1 and returns; the second
    // reaches 0 and restores. A release without a hold is ignored.
    if (held == holds().end() || --held->second.count > 0)
        return;
    // Copied because `erase` destroys the entry. The hold goes even if the restore fails; its
    // record then stays on disk, no longer counted as held, and `restoreRecorded` can try again.
    const Rewrite rewrite = held->second.rewrite;
    holds().erase(held);
    if (restoreRewrite(rewrite))
        ::unlink(native(rewrite.recordPath).constData());
}

// Unlike the sweep, this can be repeated at will, which gives records kept after a failed restore
// another try.
int OpenCodeConfig::restoreRecorded(const QString& recordsFolder)
{
    const std::lock_guard guard(lock());
    return restoreRecordedLocked(recordsFolder);
}

} // namespace quillmar::opencode
