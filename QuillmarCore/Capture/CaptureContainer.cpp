/*
 * Resolves the shared container folder, opens the settings file kept there and puts captures into
 * the drop folder as files. The functions that touch the disk go through containerFolder first, so
 * a foreign group or an unusable folder ends the call before a settings or capture file is opened.
 * Failures come back as nullopt, a null pointer or an empty list, which callers have to check.
 */
#include "QuillmarCore/Capture/CaptureContainer.h"

#include "QuillmarCore/Capture/DropFolderFiles.h"
#include "models/Foundation/FileReplace.h"
#include "models/Foundation/UserDefaults.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quillmar {

std::optional<QString> CaptureContainer::containerFolder(QStringView appGroup)
{
    // The platform hands out the containers of the groups a program is entitled to: this one.
    if (appGroup != kAppGroupIdentifier)
        return std::nullopt;
    const QString folder = paths::appGroupContainer();
    if (folder.isEmpty() || !dropfiles::makePrivateFolders(folder))
        return std::nullopt;
    return folder;
}

std::optional<QString> CaptureContainer::incomingFolder(QStringView appGroup)
{
    const std::optional<QString> container = containerFolder(appGroup);
    if (!container)
        return std::nullopt;
    const QString folder = *container + u'/' + kIncomingPath;
    (void)dropfiles::makePrivateFolders(folder);
    return folder;
}

std::unique_ptr<QSettings> CaptureContainer::openSuite(SuiteFile file, QStringView appGroup)
{
    // This check also creates the folder, which has to exist before the file below can be made in
    // it.
    if (!containerFolder(appGroup))
        return nullptr;
    const QString path = UserDefaults::appGroupFilePath();
    // O_EXCL makes the open fail when the file already exists, which leaves its contents alone.
    // That failure is not reported, since the suite is opened next either way.
    if (file == SuiteFile::createFile) {
        // QSettings keeps the mode of the file it rewrites, so a file made 0600 here stays so.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    auto suite = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // QSettings reads the file while it is constructed, so a malformed file already shows here. A
    // missing file is no error: with existingOnly it gives an empty suite.
    if (suite->status() != QSettings::NoError)
        return nullptr;
    return suite;
}

QList<CaptureCase> CaptureContainer::decodeCaseList(QByteArrayView json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    const QJsonArray entries = document.array();
    // A separate pass first, so that one entry that is no object empties the whole list:
    // [{"id":"a","name":"A"}, 5] gives no cases, while [{"id":"a","name":"A"}, {"id":""}] gives
    // one.
    for (const QJsonValue& entry : entries) {
        if (!entry.isObject())
            return {};
    }
    QList<CaptureCase> cases;
    for (const QJsonValue& entry : entries) {
        const QJsonValue id = entry[u"id"];
        const QJsonValue name = entry[u"name"];
        // A missing key reads as undefined and fails isString. An empty name is kept, an empty id
        // is not.
        if (!id.isString() || id.toString().isEmpty() || !name.isString())
            continue;
        cases.append(CaptureCase{id.toString(), name.toString()});
    }
    return cases;
}

QList<CaptureCase> CaptureContainer::readCaseList(QStringView appGroup)
{
    const std::unique_ptr<QSettings> suite = openSuite(SuiteFile::existingOnly, appGroup);
    if (!suite)
        return {};
    // A missing key gives empty bytes, which do not parse as JSON and so become the empty list.
    return decodeCaseList(suite->value(kCasesKey.toString()).toByteArray());
}

std::optional<QString> CaptureContainer::writeDropFile(const QJsonObject& message, QStringView appGroup)
{
    const std::optional<QString> folder = incomingFolder(appGroup);
    if (!folder)
        return std::nullopt;
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty())
        return std::nullopt;
    // Only the UUID is upper-cased; the suffix stays ".json".
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + kDropFileSuffix;
    const QString finalPath = *folder + u'/' + name;
    const QString hiddenPath = *folder + u"/." + name;
    // The writer's temporary file is hidden too ("." + the name + a suffix), so no reader
    // takes it, and it is gone again whatever happens; a link at the name is refused.
    if (!paths::replaceFile(hiddenPath, bytes).written()) {
        dropfiles::removeEntry(hiddenPath);
        return std::nullopt;
    }
    // The final name is used only after the write has succeeded, and both paths lie in the same
    // folder, so the move never crosses file systems.
    if (!dropfiles::moveWithoutReplacing(hiddenPath, finalPath)) {
        dropfiles::removeEntry(hiddenPath);
        return std::nullopt;
    }
    return name;
}

} // namespace quillmar
