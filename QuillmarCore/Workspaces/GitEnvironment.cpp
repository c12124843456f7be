/*
 * Prepares two inputs for running git: a copy of the process environment with one variable
 * overridden, and a folder name derived from a clone address. The name is cut down to its last
 * piece, cleaned one user-perceived character at a time, then stripped of outer dots.
 */
#include "QuillmarCore/Workspaces/GitEnvironment.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace quillmar::workspaces {

QMap<QString, QString> gitEnvironment()
{
    QMap<QString, QString> environment;
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    const QStringList names = process.keys();
    for (const QString& name : names)
        environment.insert(name, process.value(name));
    // Inserted after the copy so that it replaces an inherited value.
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    return environment;
}

namespace {

// A user-perceived character kept as it is in a folder name: one that starts with a letter or
// a number (of any script), or is ".", "_" or "-".
bool folderNameKeeps(QStringView cluster)
{
    if (cluster == u"." || cluster == u"_" || cluster == u"-")
        return true;
    // Read as a full code point, since a letter outside the basic plane takes two UTF-16 units.
    const char32_t first = cluster.toUcs4().value(0);
    return QChar::isLetterOrNumber(first);
}

} // namespace

QString repositoryFolderName(const QString& address)
{
    QString name = address;
    if (const qsizetype slash = name.lastIndexOf(u'/'); slash >= 0)
        name = name.mid(slash + 1);
    // Handles addresses without a slash: "host:app.git" gives "app.git", then "app".
    if (const qsizetype colon = name.lastIndexOf(u':'); colon >= 0)
        name = name.mid(colon + 1);
    if (name.endsWith(u".git"))
        name.chop(4);

    QString safe;
    safe.reserve(name.size());
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, name);
    qsizetype start = 0;
    while (start < name.size()) {
        qsizetype end = clusters.toNextBoundary();
        // `toNextBoundary` returns -1 when there is none; taking the rest keeps the loop
        // advancing.
        if (end <= start)
            end = name.size();
        const QStringView cluster = QStringView(name).sliced(start, end - start);
        if (folderNameKeeps(cluster))
            safe += cluster;
        else
            safe += u'-';
        start = end;
    }

    // Without this, ".." would survive as a name for the parent folder; here it ends up empty and
    // becomes "repo".
    qsizetype first = 0;
    qsizetype last = safe.size();
    while (first < last && safe[first] == u'.')
        ++first;
    while (last > first && safe[last - 1] == u'.')
        --last;
    safe = safe.sliced(first, last - first);
    return safe.isEmpty() ? QStringLiteral("repo") : safe;
}

} // namespace quillmar::workspaces
