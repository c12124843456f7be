/*
 * Cuts a text down to one plain file name and finds a free place for a name in a folder. Both
 * destination functions try the name itself and then the candidates of numberedFileName in rising
 * order; the first only looks, the second also creates the file and so holds the name when it
 * returns. Neither cleans the name it is given, so a name from elsewhere has to go through
 * safeFileName first.
 */
#include "models/Foundation/StagedFileNames.h"

#include "models/Foundation/Paths.h"

#include <QTextBoundaryFinder>

#include <sys/stat.h>

namespace quillmar::paths {

namespace {

bool isSafeCharacter(QChar character)
{
    const char16_t unit = character.unicode();
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9')
           || unit == u'.' || unit == u'_' || unit == u'-';
}

bool isPresent(const QString& path)
{
    struct stat info {};
    // lstat looks at a link itself, so a link that leads nowhere still counts as present.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString joined(const QString& folder, const QString& name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

} // namespace

QString lastPathComponent(const QString& text)
{
    qsizetype end = text.size();
    // Stops at one character, so "///" becomes "/" while "a/b//" becomes "a/b" and then gives "b".
    while (end > 1 && text.at(end - 1) == u'/')
        --end;
    const QString trimmed = text.left(end);
    if (trimmed == u"/")
        return trimmed;
    // Without a "/" the index is -1, and the whole text is taken from 0.
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

QString safeFileName(const QString& text)
{
    const QString component = lastPathComponent(text);
    QString safe;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, component);
    qsizetype start = 0;
    while (start < component.size()) {
        qsizetype next = graphemes.toNextBoundary();
        // Takes all that is left when the finder gives no further boundary, so the loop always
        // moves on.
        if (next < 0 || next <= start)
            next = component.size();
        const QStringView cluster = QStringView(component).mid(start, next - start);
        // An "e" followed by a combining accent is one cluster of two units and becomes a single
        // "_", not "e_".
        safe += cluster.size() == 1 && isSafeCharacter(cluster.front()) ? cluster.front() : QChar(u'_');
        start = next;
    }
    qsizetype dots = 0;
    while (dots < safe.size() && safe.at(dots) == u'.')
        ++dots;
    safe.remove(0, dots);
    return safe.isEmpty() ? kDroppedFileName.toString() : safe;
}

QString numberedFileName(const QString& name, int number)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // With number 2, "a.tar.gz" gives "a.tar-2.gz", while ".profile" and "name." have no extension
    // and give ".profile-2" and "name.-2".
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString suffix = hasExtension ? name.mid(dot) : QString();
    return stem + u'-' + QString::number(number) + suffix;
}

QString uniqueDestination(const QString& folder, const QString& name)
{
    const QString first = joined(folder, name);
    if (!isPresent(first))
        return first;
    for (int number = 1;; ++number) {
        const QString candidate = joined(folder, numberedFileName(name, number));
        if (!isPresent(candidate))
            return candidate;
    }
}

UniqueDestination createUniqueDestination(const QString& folder, const QString& name)
{
    for (int number = 0;; ++number) {
        const QString candidate = joined(folder, number == 0 ? name : numberedFileName(name, number));
        if (isPresent(candidate))
            continue;
        try {
            return UniqueDestination{candidate, createExclusiveFile(candidate)};
        } catch (const PathError&) {
            // Another writer took the name between the look and the creation.
            if (!isPresent(candidate))
                throw;
        }
    }
}

} // namespace quillmar::paths
