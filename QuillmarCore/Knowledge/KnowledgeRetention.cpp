/*
 * Keeps copies of manifest sources in a store, found by content and not by path. retain drops the
 * records whose digest the store already holds, hashes candidates from the search folder until the
 * wanted digests are found, then copies each match through KnowledgeRootFiles::write. The digest
 * is computed again during the copy, and a mismatch makes the write fail before its rename. The
 * cap covers what the store held before plus what this run adds.
 */
#include "QuillmarCore/Knowledge/KnowledgeRetention.h"

#include "QuillmarCore/Knowledge/KnowledgeHashing.h"
#include "QuillmarCore/Knowledge/KnowledgeManifest.h"
#include "QuillmarCore/Knowledge/KnowledgeRootFiles.h"

#include "models/Foundation/Logging.h"
#include "models/Foundation/RegularFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::knowledge {

QUILLMAR_LOGGING_CATEGORY(lcKnowledgeRetention, QUILLMAR_LOG_CORE, "knowledge-retention")

namespace {

using paths::Descriptor;

// The last path component's extension, lower-cased; none when it is missing, too long or holds
// a control character.
std::optional<QString> extensionOf(const QString& file)
{
    // The dot must have text on both sides: ".env" and "notes." give no extension, and "a.tar.gz"
    // gives "gz".
    const QString last = file.section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    if (dot <= 0 || dot == last.size() - 1)
        return std::nullopt;
    const QString extension = last.mid(dot + 1);
    if (extension.size() > KnowledgeRetention::kLongestExtension)
        return std::nullopt;
    for (const QChar c : extension) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return std::nullopt;
    }
    return extension.toLower();
}

// O_NONBLOCK keeps the open from waiting on a pipe that has no writer. The type is checked on the
// open descriptor, not the path, so it holds for the very file that is read.
Descriptor openCandidate(const QString& path)
{
    Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode))
        return Descriptor();
    return file;
}

// Reads the descriptor to its end in chunks, each handed on; false when a read fails.
template <typename Chunk>
bool readChunks(int fd, Chunk&& chunk)
{
    // One buffer serves every chunk, so a view handed to the callback is valid only during that
    // call.
    QByteArray buffer(paths::kStreamChunkBytes, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        // A callback that stops the reading gives the same false as a failed read; a caller that
        // needs to tell them apart must note its own reason, as retain does with `failure`.
        if (!chunk(QByteArrayView(buffer.constData(), got)))
            return false;
    }
}

std::optional<QString> digestOf(const QString& path)
{
    const Descriptor file = openCandidate(path);
    if (!file.valid())
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!readChunks(file.fd(), [&](QByteArrayView bytes) {
            hash.addData(bytes);
            return true;
        }))
        return std::nullopt;
    return sha256Hex(hash.result());
}

void collect(const QString& folder, const QString& leaveOut, QList<KnowledgeRetention::Candidate>& out)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // The name is left out only at the top: the recursive call passes an empty one, so a
        // deeper entry of the same name is still collected.
        if (!leaveOut.isEmpty() && entry.fileName() == leaveOut)
            continue;
        // Must come before isDir, which follows links: a link to a parent folder would otherwise
        // recurse in circles.
        if (entry.isSymLink())
            continue;
        if (entry.isDir())
            collect(entry.filePath(), {}, out);
        else if (entry.isFile())
            out.append({entry.filePath(), entry.size()});
    }
}

} // namespace

// Digest "AB12" recorded as "docs/Plan.PDF" gives "ab12.pdf"; recorded as "plan" but found as
// "plan.md" it gives "ab12.md". The digest must stay the whole part before the last dot, because
// retain recognises held files by that base name.
QString KnowledgeRetention::retainedName(const QString& sha256, const QString& recordedFile, const QString& foundFile)
{
    const std::optional<QString> extension = extensionOf(recordedFile).has_value() ? extensionOf(recordedFile)
                                                                                    : extensionOf(foundFile);
    return extension ? sha256.toLower() + u'.' + *extension : sha256.toLower();
}

QList<KnowledgeRetention::Candidate> KnowledgeRetention::collectCandidates(const QString& folder,
                                                                           const QString& leaveOut)
{
    QList<Candidate> out;
    collect(folder, leaveOut, out);
    return out;
}

KnowledgeRetention::Result KnowledgeRetention::retain(const QString& manifest, const QString& searchFolder,
                                                      const QString& store, qint64 capBytes)
{
    Result result;
    const QList<KnowledgeManifest::SourceRecord> records = KnowledgeManifest::records(manifest);
    if (records.isEmpty())
        return result;

    // Held files are known by base name, so "ab12.pdf" satisfies a record with digest ab12
    // whatever its extension. Their sizes start the count against the cap. Hidden names are not
    // listed, which leaves out a temporary file left behind by an interrupted write.
    QSet<QString> present;
    qint64 used = 0;
    const QFileInfoList held = QDir(store + u"/sources/files").entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : held) {
        if (file.isSymLink() || !file.isFile())
            continue;
        present.insert(file.completeBaseName().toLower());
        used += file.size();
    }
    QList<KnowledgeManifest::SourceRecord> pending;
    // A list and a set on purpose: two records with one digest are two pending entries but a
    // single wanted digest, which keeps the stop test in the search below exact.
    QSet<QString> wanted;
    for (const KnowledgeManifest::SourceRecord& record : records) {
        if (!present.contains(record.sha256.toLower())) {
            pending.append(record);
            wanted.insert(record.sha256.toLower());
        }
    }
    result.alreadyPresent = records.size() - pending.size();
    if (pending.isEmpty())
        return result;

    QHash<QString, Candidate> found;
    // Hashing reads whole files, so the search stops once each wanted digest has a match. Of
    // several files with the same content, the first in collection order is used.
    for (const Candidate& candidate : collectCandidates(searchFolder, QStringLiteral("knowledge"))) {
        if (found.size() == wanted.size())
            break;
        const std::optional<QString> digest = digestOf(candidate.path);
        if (digest && wanted.contains(*digest) && !found.contains(*digest))
            found.insert(*digest, candidate);
    }

    // The store is the companion's own folder; below it no link is followed.
    QDir().mkpath(store);
    const KnowledgeRootFiles root(store);
    for (const KnowledgeManifest::SourceRecord& record : std::as_const(pending)) {
        const QString digest = record.sha256.toLower();
        const auto candidate = found.constFind(digest);
        if (candidate == found.cend()) {
            ++result.notFound;
            continue;
        }
        const qint64 size = candidate->size;
        // Skipping one record does not end the run. With a cap of 1000 and 900 used, a file of 200
        // is skipped, but a later one of 100 still fits exactly.
        if (used + size > capBytes) {
            ++result.skippedOverCap;
            qCInfo(lcKnowledgeRetention).noquote()
                << QStringLiteral("retention cap (%1 B) reached \u2014 skipping source %2").arg(capBytes).arg(digest);
            continue;
        }
        const QString name = u"sources/files/" + retainedName(digest, record.file, candidate->path);
        // A store folder that could not be made or opened shows up here as ENOENT for each record,
        // logged below like a failed copy.
        int error = root.valid() ? 0 : ENOENT;
        if (error == 0) {
            error = root.write(QFile::encodeName(name), [&](int to) {
                // The candidate is opened anew by its path, so it may no longer be the file that
                // was hashed; the size and digest checks that follow are made on the bytes
                // actually copied.
                const Descriptor from = openCandidate(candidate->path);
                if (!from.valid())
                    return ENOENT;
                QCryptographicHash hash(QCryptographicHash::Sha256);
                qint64 copied = 0;
                int failure = 0;
                const bool read = readChunks(from.fd(), [&](QByteArrayView bytes) {
                    // Counted before writing, so a file that has grown past the size checked
                    // against the cap is stopped before the excess reaches the disk.
                    copied += bytes.size();
                    if (copied > size) {
                        failure = EFBIG;
                        return false;
                    }
                    hash.addData(bytes);
                    // A write may take only part of the chunk, so it goes on from where the last
                    // one stopped. A write of 0 bytes becomes EIO, as repeating it could loop for
                    // ever.
                    for (qsizetype done = 0; done < bytes.size();) {
                        const ssize_t step = ::write(to, bytes.data() + done, size_t(bytes.size() - done));
                        if (step < 0 && errno == EINTR)
                            continue;
                        if (step <= 0) {
                            failure = step < 0 ? errno : EIO;
                            return false;
                        }
                        done += step;
                    }
                    return true;
                });
                // Tested before `read`, which is false in this case too; only without a noted
                // failure does it mean that reading the source failed.
                if (failure != 0)
                    return failure;
                if (!read)
                    return EIO;
                // The file changed since it was found: what would be kept is not the source.
                return sha256Hex(hash.result()) == digest ? 0 : ESTALE;
            });
        }
        if (error != 0) {
            qCCritical(lcKnowledgeRetention).noquote()
                << QStringLiteral("retention copy failed for %1: %2").arg(digest, errorText(error));
            // A failed copy adds to no count in the result and takes nothing from the cap.
            continue;
        }
        ++result.filesRetained;
        result.bytesRetained += size;
        used += size;
    }
    return result;
}

} // namespace quillmar::knowledge
