/*
 * Separate helpers for preparing a worker's folder, skills, attachments, servers and mounts, and
 * for handling captures, screenshots and artifact titles. They share no state, and the ones that
 * need the time are handed a clock. Setting a folder aside throws when it fails, because the
 * caller must not go on as if it were empty; most other helpers skip the item or return none.
 */
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"

#include "QuillmarCompanion/Runtime/Support/AtomicFile.h"
#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Date.h"
#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace quillmar::runtime {

// Renames a folder that has content to a time-stamped sibling, and leaves an empty one where it
// is. After a move nothing exists at `folder` any more, so a caller that needs it has to create it
// again.
void setAsideNonEmptyFolder(const QString& folder, const Clock& clock)
{
    const QFileInfo info(folder);
    const QDir dir(folder);
    if (!info.isDir() || !info.isReadable()) {
        throw WorkerFileError(WorkerFileErrorCode::unreadableFolder,
                              u"The folder \u201c" + folder + u"\u201d could not be read. Nothing was moved.");
    }
    // Hidden and System are needed so that a folder holding only dot files or a broken link still
    // counts as non-empty.
    if (dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        return;
    QString stamp = dates::iso8601SecondsString(clock.now()).value_or(QString());
    // Colons are replaced in the time, so 10:20:30 becomes 10-20-30.
    stamp.replace(u':', u'-');
    // The stamp has whole seconds, so a second move of the same folder name within one second
    // meets the first one's target and throws. Without a stamp the name just ends in "-", under
    // the same check.
    const QString sibling = info.absolutePath() + u'/' + info.fileName() + u'-' + stamp;
    // exists() follows links and is false for a dangling one, hence the extra isSymLink() test.
    const QFileInfo target(sibling);
    // rename(2) would replace an empty folder of that name: refuse any that is there.
    if (target.exists() || target.isSymLink() || !QDir().rename(folder, sibling)) {
        throw WorkerFileError(WorkerFileErrorCode::moveFailed, u"The folder \u201c" + folder
                                                                   + u"\u201d could not be set aside as \u201c"
                                                                   + sibling + u"\u201d. Nothing was moved.");
    }
}

// Appends the built-in result skill at the end unless the list already has one with that id, which
// is then kept as it is. When no built-in is found, the list comes back unchanged.
QList<Skill> ensureResultSkill(const QList<Skill>& skills, const IBuiltInSkills& builtIns)
{
    for (const Skill& skill : skills) {
        if (skill.id == kResultSkillID)
            return skills;
    }
    const std::optional<Skill> result = builtIns.builtInSkill(kResultSkillID.toString());
    if (!result)
        return skills;
    QList<Skill> out = skills;
    out.append(*result);
    return out;
}

// Reads each attachment wholly into memory. One that is missing or cannot be opened is skipped
// without a log line, so the result can be shorter than the input.
QList<SpawnAttachment> spawnAttachments(const QList<EventAttachment>& attachments)
{
    QList<SpawnAttachment> out;
    for (const EventAttachment& attachment : attachments) {
        // Only a regular file: a pipe in the spool would block the main thread.
        if (!QFileInfo(attachment.spoolPath).isFile())
            continue;
        QFile file(attachment.spoolPath);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        out.append(SpawnAttachment{attachment.name, file.readAll()});
    }
    return out;
}

std::optional<QString> capturedURL(const AutomationEvent& event)
{
    if (event.type != u"browser.capture.received")
        return std::nullopt;
    const JSONValue::Object* object = event.data.objectValue();
    if (!object)
        return std::nullopt;
    const auto url = object->constFind(QStringLiteral("url"));
    if (url == object->constEnd())
        return std::nullopt;
    // The pointer refers to text inside the event; the return below copies it. Blankness is only
    // tested, so surrounding spaces stay in the returned URL.
    const QString* text = url->stringValue();
    if (!text || text::isBlank(*text))
        return std::nullopt;
    return *text;
}

// The call can throw `Error`, which saveScreenshot() turns into none.
QString screenshotFolder()
{
    return paths::privateTemporaryFolder() + u'/' + kScreenshotFolderName;
}

std::optional<QString> saveScreenshot(const QByteArray& bytes, const QString& format, const QUuid& id,
                                      const Clock& clock)
{
    // Every format without a lowercase "png" in it, the empty one included, is saved as jpg.
    const QString extension = format.contains(u"png") ? QStringLiteral("png") : QStringLiteral("jpg");
    QString folder;
    try {
        folder = screenshotFolder();
    } catch (const Error& error) {
        qCWarning(lcRuntime).noquote() << u"screenshot: not saved (" + error.message() + u')';
        return std::nullopt;
    }
    // The result is not checked here; a folder that could not be made shows up as a failed write
    // below.
    QDir().mkpath(folder);
    // Rounds down to whole seconds: 1700000000.9 gives 1700000000 in the file name.
    const auto seconds = static_cast<qint64>(std::floor(clock.now().unixSeconds()));
    const QString path = folder + u'/' + id.toString(QUuid::WithoutBraces).toUpper() + u'-' + QString::number(seconds)
                         + u'.' + extension;
    if (!writeFileAtomically(path, bytes, kPrivateFileMode)) {
        qCWarning(lcRuntime).noquote() << u"screenshot: not saved to " + path;
        return std::nullopt;
    }
    return path;
}

// Maps each lowercased artifact title to the character count of its longest body. For `<artifact
// title="Plan">abc</artifact>` the head ends at 22 and the closing tag starts at 26, so the body
// is 26 - 22 - 1 = 3 and the result is "plan" with 3. Artifacts without a title are passed over.
QMap<QString, qsizetype> inlineArtifactTitles(const QString& text)
{
    static const QString open = QStringLiteral("<artifact");
    static const QString close = QStringLiteral("</artifact>");
    static const QString titleMark = QStringLiteral("title=\"");
    QMap<QString, qsizetype> titles;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(open, from);
        if (start < 0)
            break;
        const qsizetype headEnd = text.indexOf(u'>', start + open.size());
        // A head that is cut off before its ">" ends the scan, and the titles found so far are
        // returned.
        if (headEnd < 0)
            break;
        const qsizetype closing = text.indexOf(close, headEnd + 1);
        // An artifact that is never closed has a body running to the end of the text.
        const qsizetype bodyEnd = closing < 0 ? text.size() : closing;
        const qsizetype bodyLength = text::characterCount(text.mid(headEnd + 1, bodyEnd - headEnd - 1));
        const QString attributes = text.mid(start + open.size(), headEnd - start - open.size());
        const qsizetype mark = attributes.indexOf(titleMark);
        if (mark >= 0) {
            const qsizetype valueStart = mark + titleMark.size();
            const qsizetype valueEnd = attributes.indexOf(u'"', valueStart);
            if (valueEnd >= 0) {
                const QString title = text::lowercased(attributes.mid(valueStart, valueEnd - valueStart));
                // A title seen twice keeps the larger count, whichever came first.
                titles.insert(title, std::max(titles.value(title, 0), bodyLength));
            }
        }
        // After a closed artifact the scan resumes behind its closing tag, so openings inside a
        // body are not counted. After an unclosed one it resumes right behind the head, so later
        // openings are still found. Either way `from` grows, which ends the loop.
        from = closing < 0 ? headEnd + 1 : closing + close.size();
    }
    return titles;
}

// The first skill of a repeated id wins, unlike sessionNamesByID(), where the last name does.
QMap<QString, Skill> skillsByID(const QList<std::pair<QString, Skill>>& pairs)
{
    QMap<QString, Skill> out;
    for (const auto& [id, skill] : pairs) {
        if (!out.contains(id))
            out.insert(id, skill);
    }
    return out;
}

QHash<WorkSessionID, QString> sessionNamesByID(const QList<std::pair<WorkSessionID, QString>>& pairs)
{
    QHash<WorkSessionID, QString> out;
    for (const auto& [id, name] : pairs)
        out.insert(id, name);
    return out;
}

// Keeps the paths in their order. `extensions` must be lowercase and without the dot: "report.PDF"
// is looked up as "pdf", "a.tar.gz" as "gz".
QStringList filesWithExtensions(const QStringList& paths, const QSet<QString>& extensions)
{
    QStringList out;
    for (const QString& path : paths) {
        const QString name = path.section(u'/', -1);
        const qsizetype dot = name.lastIndexOf(u'.');
        // A leading dot names a hidden file, not an extension.
        if (dot > 0 && extensions.contains(name.mid(dot + 1).toLower()))
            out.append(path);
    }
    return out;
}

// Compares with `presentIDs` only, so two servers of the same id within `servers` are both kept.
QList<MCPServer> serversNotYetPresent(const QList<MCPServer>& servers, const QSet<QString>& presentIDs)
{
    QList<MCPServer> out;
    for (const MCPServer& server : servers) {
        if (!presentIDs.contains(server.id))
            out.append(server);
    }
    return out;
}

std::optional<QString> mountOfContainerPath(const QStringList& mounts, const QString& containerPath)
{
    // The colon ties the match to the whole container path: for "/work", "/data:/work" matches and
    // "/data:/app/work" does not. A mount with an option behind the path, such as ":ro", does not
    // match either.
    const QString suffix = u':' + containerPath;
    for (const QString& mount : mounts) {
        if (mount.endsWith(suffix))
            return mount;
    }
    return std::nullopt;
}

} // namespace quillmar::runtime
