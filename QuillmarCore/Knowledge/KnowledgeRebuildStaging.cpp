/*
 * Copies retained source files into a staging destination under readable names. stage lists the
 * files, looks up each one's recorded name by digest in the manifest, passes it through stagedName
 * and then uniqueName, and streams the bytes from a KnowledgeRootFiles descriptor to the
 * destination. The set of used names lives for one call, so names are unique within a run.
 */
#include "QuillmarCore/Knowledge/KnowledgeRebuildStaging.h"

#include "QuillmarCore/Knowledge/KnowledgeManifest.h"

#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace quillmar::knowledge {

namespace {

// Format characters count as well as control characters: a direction override, for instance, can
// make a name display as something else.
bool holdsControl(const QString& name)
{
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
}

} // namespace

QString KnowledgeRebuildStaging::stagedName(const QString& recorded, const QString& retained)
{
    // "docs/plan.pdf" gives "plan.pdf", while "docs/" has an empty last part and falls back to the
    // retained name.
    const QString last = recorded.section(u'/', -1);
    if (last.isEmpty() || last == u"." || last == u".." || holdsControl(last))
        return retained;
    return last;
}

QString KnowledgeRebuildStaging::uniqueName(const QString& name, QSet<QString>& used)
{
    if (!used.contains(name)) {
        used.insert(name);
        return name;
    }
    // Only the last dot splits, so a taken "a.tar.gz" becomes "a.tar (2).gz". A dot at position 0
    // starts no extension: ".env" becomes ".env (2)".
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    for (qint64 n = 2;; ++n) {
        QString candidate = base + u" (" + QString::number(n) + u')' + extension;
        if (!used.contains(candidate)) {
            used.insert(candidate);
            return candidate;
        }
    }
}

KnowledgeRebuildStaging::Result KnowledgeRebuildStaging::stage(const QString& root, StagingDestination& destination,
                                                               qint64 capBytes)
{
    const QDir folder(root + u"/sources/files");
    if (!folder.exists())
        return Result::empty();
    QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    // A fixed order decides which files fit under the cap and which of two equal names stays
    // unnumbered.
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });

    // Keys are lower-cased here and at the lookup, so the case of a digest does not matter.
    QHash<QString, QString> recorded;
    for (const KnowledgeManifest::SourceRecord& record : KnowledgeManifest::records(root + u"/sources/manifest.json")) {
        if (!record.file.isEmpty())
            recorded.insert(record.sha256.toLower(), record.file);
    }

    Result result;
    QSet<QString> used;
    const KnowledgeRootFiles source(root);
    for (const QFileInfo& file : std::as_const(files)) {
        if (file.isSymLink() || !file.isFile())
            continue;
        const qint64 size = file.size();
        // A file over the cap is skipped but the loop goes on, as a smaller one may still fit:
        // with a cap of 100 and sizes 60, 50 and 40, the first and third are staged and one is
        // counted as skipped.
        if (result.bytesStaged + size > capBytes) {
            ++result.skippedOverCap;
            continue;
        }
        const auto record = recorded.constFind(file.completeBaseName().toLower());
        const QString name =
            uniqueName(stagedName(record == recorded.cend() ? QString() : *record, file.fileName()), used);
        const paths::Descriptor from = source.openFile(QFile::encodeName(u"sources/files/" + file.fileName()));
        if (!from.valid())
            continue;
        // The size checked against the cap is also the copy's limit, so a file that has grown
        // since is refused.
        qint64 copied = 0;
        if (!destination.write(name, copyFrom(from, size, copied)))
            continue;
        ++result.filesStaged;
        result.bytesStaged += copied;
        result.stagedNames.append(name);
    }
    return result;
}

} // namespace quillmar::knowledge
