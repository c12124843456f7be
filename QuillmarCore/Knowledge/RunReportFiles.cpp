/*
 * Reads an outbox for reports, words the page each one becomes, and deletes run pages beyond the
 * number kept. The decisions lie in RunReportFold: candidates gathers the input its plan takes,
 * pageText turns one planned page into description, tags and section, and pruneRunPages deletes
 * what prunableRunPages names. No state is held between calls, so what is on disk at the moment of
 * a call decides its result.
 */
#include "QuillmarCore/Knowledge/RunReportFiles.h"

#include "QuillmarCore/Outbox/OutboxFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace quillmar::knowledge {

namespace {

const QString kDot = QStringLiteral(" \u00b7 ");

// The ".md" pages of the folder (hidden ones too) with their modification dates; none when
// the folder cannot be listed.
std::optional<QList<std::pair<QString, Date>>> pageStamps(const QString& folder)
{
    const QDir dir(folder);
    // A missing folder would otherwise list as empty, and the caller could not tell the two apart.
    if (!dir.exists())
        return std::nullopt;
    QList<std::pair<QString, Date>> stamps;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.suffix() != u"md")
            continue;
        // The name loses just its last suffix, so "run-a.b.md" is kept as "run-a.b" and adding
        // ".md" gives the file name back.
        const QDateTime modified = QFileInfo(entry.filePath()).fileTime(QFileDevice::FileModificationTime);
        stamps.append({entry.completeBaseName(),
                       modified.isValid() ? Date::fromDateTime(modified.toUTC()) : Date::distantPast()});
    }
    return stamps;
}

} // namespace

bool RunReportFiles::isSetupStatus(const std::optional<QString>& summary)
{
    if (!summary)
        return false;
    return summary->startsWith(u"Toolchain ready") || summary->startsWith(u"Some tools failed to install")
           || summary->startsWith(u"Knowledge index");
}

std::optional<QList<RunReportFold::Candidate>> RunReportFiles::candidates(const QString& outbox)
{
    const std::optional<QList<outbox::OutboxFileFacts>> entries = outbox::outboxFolderFacts(outbox);
    if (!entries)
        return std::nullopt;
    QList<RunReportFold::Candidate> candidates;
    for (const outbox::OutboxFileFacts& entry : *entries) {
        if (!entry.isRegularFile)
            continue;
        RunReportFold::Candidate candidate{.name = entry.name, .bytes = entry.size, .data = {}};
        // The same rule is applied again by RunReportFold::plan; asking it here avoids opening
        // files that would be skipped anyway.
        if (!RunReportFold::skipReason(entry.name, entry.size)) {
            const outbox::OutboxCardRead read = outbox::readOutboxCard(outbox, entry.name, RunReportFold::kMaxBytes);
            // A file that turns out too large gets 65537 bytes, so plan skips it for its size.
            // With any other failure the listed size stays and the data is empty, which plan
            // reports as not UTF-8 or empty.
            if (read.outcome == outbox::OutboxCardRead::Outcome::text)
                candidate.data = read.text.toUtf8();
            else if (read.outcome == outbox::OutboxCardRead::Outcome::tooLarge)
                candidate.bytes = RunReportFold::kMaxBytes + 1;
        }
        candidates.append(std::move(candidate));
    }
    return candidates;
}

RunReportFiles::PageText RunReportFiles::pageText(const RunReportFold::Page& page, const QString& workerName,
                                                  const QString& caseLabel, const QString& runLabel,
                                                  const std::optional<QString>& caseTag)
{
    PageText text;
    // Worker "Ada", case "Case 7", run "Run 3" and file "notes.md" give "Report from Ada · Case 7
    // · Run 3 · notes.md".
    text.description = u"Report from " + workerName + kDot + caseLabel + kDot + runLabel + kDot + page.source;
    text.tags = QStringList{QStringLiteral("run-report"), u"source:" + page.source};
    if (caseTag) {
        text.description += kDot + *caseTag;
        text.tags.append(*caseTag);
    }
    text.section = u"_Report kept from a run of **" + workerName + u"** in case **" + caseLabel + u"** on " + runLabel
                   + u", file `" + page.source + u"`._\n\n" + page.body;
    return text;
}

void RunReportFiles::pruneRunPages(const QString& projectFolder)
{
    const QString knowledgeFolder = projectFolder + u"/knowledge";
    // Pruning removes files: never in a folder reached through a link.
    if (QFileInfo(projectFolder).isSymLink() || QFileInfo(knowledgeFolder).isSymLink())
        return;
    const std::optional<QList<std::pair<QString, Date>>> stamps = pageStamps(knowledgeFolder);
    if (!stamps)
        return;
    // A failed removal is ignored; the page is still listed at the next call and can be chosen
    // again.
    for (const QString& name : RunReportFold::prunableRunPages(*stamps))
        (void)QFile::remove(knowledgeFolder + u'/' + name + u".md");
}

} // namespace quillmar::knowledge
