/*
 * Decides which candidate files become run pages, what those pages are called, and which older
 * ones may go. Pages are named after their content, so the same report is recognised again under
 * another file name or in a later run. The "run-" prefix given in plan is what prunableRunPages
 * selects by, so the two must change together.
 */
#include "QuillmarCore/Knowledge/RunReportFold.h"

#include "QuillmarCore/Knowledge/KnowledgeHashing.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace quillmar::knowledge {

std::optional<QString> RunReportFold::skipReason(const QString& name, qint64 bytes)
{
    // A dot in first place starts a hidden name, not an extension: ".txt" is refused with "none",
    // while "notes.MD" counts as "md".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot > 0 ? name.sliced(dot + 1).toLower() : QString();
    if (extension != u"md" && extension != u"markdown" && extension != u"txt")
        return u"not a text report (." + (extension.isEmpty() ? QStringLiteral("none") : extension) + u')';
    if (bytes < 1)
        return QStringLiteral("empty");
    // Exactly 65536 bytes is still accepted.
    if (bytes > kMaxBytes)
        return QStringLiteral("over 64 KB");
    const QString lower = name.toLower();
    if (lower == u"handoff.md" || lower == u"notepad.md" || lower == u"memory.md")
        return QStringLiteral("Quillmar's own file");
    return std::nullopt;
}

RunReportFold::Plan RunReportFold::plan(const QList<Candidate>& candidates, const QString& runLabel,
                                        const std::function<bool(const QString&)>& pageExists)
{
    Plan out;
    // Page names given out in this call, which pageExists cannot know about yet.
    QSet<QString> produced;
    for (const Candidate& candidate : candidates) {
        if (const std::optional<QString> why = skipReason(candidate.name, candidate.bytes)) {
            out.skipped.append({candidate.name, *why});
            continue;
        }
        // Stateless makes a character cut off at the end of the data an error instead of holding
        // it back for more input. Storing the result as a QString runs the decoding, which must
        // happen before hasError is asked.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(candidate.data);
        const QString body = text.trimmed();
        if (decoder.hasError() || body.isEmpty()) {
            out.skipped.append({candidate.name, QStringLiteral("not UTF-8 text, or empty")});
            continue;
        }
        // The hash covers the untrimmed bytes, so two files differing just in trailing blanks get
        // separate pages.
        const QString pageName =
            u"run-" + sha256Hex(QCryptographicHash::hash(candidate.data, QCryptographicHash::Sha256)).left(12);
        // An empty pageExists is allowed; then duplicates are found within this call alone.
        if (produced.contains(pageName) || (pageExists && pageExists(pageName))) {
            out.skipped.append({candidate.name, kAlreadyFolded.toString()});
            continue;
        }
        produced.insert(pageName);
        const qsizetype dot = candidate.name.lastIndexOf(u'.');
        const QString stem = dot > 0 ? candidate.name.first(dot) : candidate.name;
        out.pages.append({pageName, stem + u" \u2014 " + runLabel, body, candidate.name});
    }
    return out;
}

QString RunReportFold::dayStamp(Date date, const QTimeZone& zone)
{
    // The zone is applied before the day is taken: 23:30 UTC on 1 May is already 2 May at UTC+2.
    return date.toDateTime().toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd"));
}

QStringList RunReportFold::prunableRunPages(const QList<std::pair<QString, Date>>& pages, int keep)
{
    QList<std::pair<QString, Date>> runs;
    for (const auto& page : pages) {
        if (page.first.startsWith(u"run-"))
            runs.append(page);
    }
    // Newest first; pages with equal dates stay in the order given, so the later listed go first.
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return b.second < a.second; });
    QStringList out;
    // With keep at 30 and 32 run pages, entries 30 and 31 are returned; keep must not be negative.
    for (qsizetype i = keep; i < runs.size(); ++i)
        out.append(runs[i].first);
    return out;
}

} // namespace quillmar::knowledge
