/*
 * Loads and stores small JSON record files, reporting trouble through the return value and the
 * log. A read passes from the path check to the file read and the JSON parse, and gives nothing at
 * the first step that fails. A write makes the folder, narrows its mode and then replaces the
 * file. An empty path means that no record is kept: the read finds none and the write counts as
 * done.
 */
#include "QuillmarCompanion/Runtime/Squads/CrewRecordFile.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Foundation/FileReplace.h"
#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <sys/stat.h>

namespace quillmar::runtime {

std::optional<QJsonObject> readCrewRecord(const CrewRecordFile& record, qint64 maxBytes)
{
    // QFile::exists follows links and is false for one that leads nowhere. The extra link test
    // sends such a record on to the logged refusal below, where it would otherwise pass silently
    // as missing.
    if (record.path.isEmpty() || (!QFile::exists(record.path) && !QFileInfo(record.path).isSymLink()))
        return std::nullopt;
    const std::optional<QByteArray> bytes = paths::readRegularFile(record.path);
    // The limit itself is allowed: with `maxBytes` 4096, a file of 4096 bytes is parsed and one of
    // 4097 is refused.
    if (!bytes || bytes->size() > maxBytes) {
        qCWarning(lcRuntime).noquote() << u"squad: " + record.what + u" is not a small regular file — it is not read"
                                              + record.unreadMeans;
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject()) {
        qCWarning(lcRuntime).noquote() << u"squad: " + record.what + u" does not read — it counts as empty";
        return std::nullopt;
    }
    return document.object();
}

bool writeCrewRecord(const CrewRecordFile& record, const QJsonObject& object)
{
    if (record.path.isEmpty())
        return true;
    const QString folder = QFileInfo(record.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        qCCritical(lcRuntime).noquote() << u"squad: couldn't make the folder of " + record.what;
        return false;
    }
    (void)::chmod(QFile::encodeName(folder).constData(), 0700);
    // Owner only, and never through a link planted at the name.
    const paths::FileReplace written =
        paths::replaceFile(record.path, QJsonDocument(object).toJson(QJsonDocument::Compact),
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written.written())
        qCCritical(lcRuntime).noquote() << u"squad: couldn't write " + record.what + u": " + written.sentence(record.path);
    return written.written();
}

} // namespace quillmar::runtime
