/*
 * Reads two JSON array files into typed lists through one template, readList; the two public
 * functions only choose the record type, the file name and the words for the log. Trouble with a
 * file ends in a shorter or empty list and, if a log is set, one line, not in an error for the
 * caller. A damaged file is copied aside before its list is returned, so the copy attempt comes
 * before a caller can write that list back.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorStartFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace quillmar::supervisor::startfiles {

namespace {

template <typename Record>
QList<Record> readList(const QString& root, QStringView name, QStringView what, const Log& log)
{
    const QString path = QDir(root).filePath(name.toString());
    QFile file(path);
    // A missing file is an ordinary start, so it is not logged.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (log)
            log(u"the " + what + u" file cannot be read (" + file.errorString() + u"); starting with none");
        return {};
    }
    const QByteArray text = file.readAll();
    file.close();

    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parsed);
    QList<Record> records;
    // Text that does not parse, or an object at the top level, gives an empty array below: the
    // loop does not run and no records are returned. An empty array in the file does count as
    // whole.
    bool whole = parsed.error == QJsonParseError::NoError && document.isArray();
    for (const QJsonValue& element : document.array()) {
        try {
            // Each element is decoded on its own. Of three elements with a bad second one, the
            // first and third are returned in order, and the file is marked as not whole.
            records.append(fromJson<Record>(element));
        } catch (const Error&) {
            whole = false;
        }
    }
    if (whole)
        return records;

    const bool kept = keepAside(path, path + QStringLiteral(".unreadable"));
    if (log) {
        log(QStringLiteral("the %1 file does not decode; %2 record(s) read from it, the file %3")
                .arg(what)
                .arg(records.size())
                .arg(kept ? u"kept as " + name + u".unreadable" : QStringLiteral("could not be kept aside")));
    }
    return records;
}

} // namespace

bool keepAside(const QString& path, const QString& aside)
{
    // The first unreadable file is the one worth keeping: a later one was written from less.
    if (QFile::exists(aside))
        return true;
    // A copy rather than a rename, so the original stays where the next start looks for it.
    if (!QFile::copy(path, aside))
        return false;
    // QFile::copy carries the source's permissions over, so they are narrowed to the owner
    // afterwards. The outcome of this step does not change the answer.
    QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

QList<SupervisorPeer> introducedPeers(const QString& root, const Log& log)
{
    return readList<SupervisorPeer>(root, kIntroducedPeers, u"introduced peers", log);
}

QList<SupervisorWorkerGrant> addedGrants(const QString& root, const Log& log)
{
    return readList<SupervisorWorkerGrant>(root, kAddedGrants, u"added grants", log);
}

} // namespace quillmar::supervisor::startfiles
