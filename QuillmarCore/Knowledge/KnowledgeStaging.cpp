/*
 * Copies a solution's knowledge, index and sources folders into a destination, file by file under
 * a byte cap. The stage method lists the three folders through collect, sorts the combined list by
 * path, then opens each file through KnowledgeRootFiles and hands the destination a filler that
 * copies it. A file that fails to open or to be written is passed over and not counted. The
 * staleness check comes last because its notice is due only when something was copied.
 */
#include "QuillmarCore/Knowledge/KnowledgeStaging.h"

#include "QuillmarCore/Knowledge/KnowledgeStaleness.h"

#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace quillmar::knowledge {

const QString KnowledgeStaging::staleNotice = QStringLiteral(
    "The knowledge index is stale or missing relative to its sources; rebuild it (leafmill knowledge) before "
    "trusting semantic search, or search the pages directly.\n");

namespace {

constexpr QStringView kStagedFolders[] = {u"knowledge", u"index", u"sources"};

void collectInto(const QString& folder, const QString& prefix, QList<KnowledgeStaging::FileItem>& out)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString rel = prefix + u'/' + entry.fileName();
        // Tested before isDir and isFile, which answer for a link's target; otherwise a link to a
        // parent folder could send the recursion round in circles.
        if (entry.isSymLink())
            continue;
        if (entry.isDir())
            collectInto(entry.filePath(), rel, out);
        else if (entry.isFile())
            out.append({rel, entry.filePath(), entry.size()});
    }
}

} // namespace

bool KnowledgeStaging::shouldStage(const QStringList& inputKinds, bool rootExists, bool attached)
{
    if (!rootExists)
        return false;
    return attached || std::any_of(inputKinds.cbegin(), inputKinds.cend(),
                                   [](const QString& kind) { return kind.toLower() == u"knowledge"; });
}

QList<KnowledgeStaging::FileItem> KnowledgeStaging::collect(const QString& folder, const QString& prefix)
{
    QList<FileItem> out;
    collectInto(folder, prefix, out);
    return out;
}

KnowledgeStaging::StageResult KnowledgeStaging::stage(const QString& root, StagingDestination& destination)
{
    QList<FileItem> files;
    for (const QStringView name : kStagedFolders)
        files.append(collect(root + u'/' + name, name.toString()));
    // UTF-8 bytes sort as their code points do.
    QList<QPair<QByteArray, FileItem>> ordered;
    ordered.reserve(files.size());
    for (FileItem& file : files)
        ordered.append({file.rel.toUtf8(), std::move(file)});
    // This order decides which files get in before the cap: "index/" sorts ahead of "knowledge/"
    // and "sources/", whatever order the folders were walked in.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    StageResult result;
    const KnowledgeRootFiles source(root);
    for (const auto& [path, file] : std::as_const(ordered)) {
        // The first file that does not fit ends the copy: with 100 MiB staged, a 30 MiB file stops
        // the loop, and a 1 MiB file after it is left out too.
        if (result.bytesStaged + file.size > maxBytes)
            break;
        const paths::Descriptor from = source.openFile(QFile::encodeName(file.rel));
        if (!from.valid())
            continue;
        qint64 copied = 0;
        if (!destination.write(file.rel, copyFrom(from, file.size, copied)))
            continue;
        ++result.filesStaged;
        result.bytesStaged += copied;
        if (file.rel.startsWith(u"knowledge/") && file.rel.toLower().endsWith(u".md"))
            ++result.pagesStaged;
    }
    // The notice is not added to the file or byte counts, and the stale flag is set even if
    // writing the notice fails.
    if (result.filesStaged > 0 && KnowledgeStaleness::isStale(root)) {
        const QByteArray notice = staleNotice.toUtf8();
        (void)destination.write(kStaleFileName.toString(), fillWith(notice));
        result.stale = true;
    }
    return result;
}

} // namespace quillmar::knowledge
