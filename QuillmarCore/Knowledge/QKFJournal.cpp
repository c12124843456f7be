#include "QuillmarCore/Knowledge/QKFJournal.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Uuid.h"

#include <QStringList>

namespace quillmar::knowledge {

using namespace Qt::StringLiterals;

namespace {

QString slugOr(const QString& text, const QString& fallback)
{
    const QString slug = QKFFormat::slug(text);
    return slug.isEmpty() ? fallback : slug;
}

struct HumanPage {
    QStringView file;
    QStringView heading;
    QStringView phrase;
};

constexpr HumanPage kHumanPages[] = {{u"memory", u"Memory", u"memory"},
                                     {u"goals", u"Goals", u"goals"},
                                     {u"preferences", u"Preferences", u"preferences"},
                                     {u"skills", u"Skills", u"skills"}};

QString historyTitle(const Worker& worker)
{
    return worker.name + u" \u2014 history";
}

// The decision's title with its credentials taken out; empty when nothing is left of it.
QString redactedTitle(const ApprovalDecisionRecord& decision)
{
    return decision.title.isEmpty() ? QString() : policy::CredentialRedactor::redact(decision.title).trimmed();
}

} // namespace

QString QKFJournal::workerPagesFolder(const QString& workerName)
{
    return u"workers/" + slugOr(workerName, QStringLiteral("unnamed"));
}

void QKFJournal::seedWorkerPages(const Worker& worker, Date now) const
{
    const QString folder = workerPagesFolder(worker.name);
    QList<QKFStore::PageWrite> missing;
    for (const HumanPage& page : kHumanPages) {
        const QString path = QKFStore::normalizedPagePath(folder + u'/' + page.file);
        if (m_store.pageExists(path))
            continue;
        const QString text = u"_Human-authored. Record " + worker.name + u"'s durable " + page.phrase
                             + u" here; Quillmar never overwrites this page._";
        missing.append({page.file.toString(), path, worker.name + u" \u2014 " + page.heading, std::nullopt, {}, now,
                        {{page.heading.toString(), text}}});
    }
    // A fixed text, written again whenever it is missing: a page that a power cut takes away
    // before the disk has it is back at the worker's next start, so none is flushed on its
    // own (each is handed to the disk before it is put in place, never left half written).
    if (!missing.isEmpty())
        m_store.writePages(missing, QKFStore::Flush::none);
}

void QKFJournal::writeHistory(const Worker& worker, const QList<WorkerEvent>& events, Date now) const
{
    const QString path = workerPagesFolder(worker.name) + u"/history.md";
    const QString title = historyTitle(worker);
    const QList<Section> sections = historySections(events);
    // Without sections a page that is not there yet is not made, and so not logged.
    if (sections.isEmpty() && !m_store.pageExists(QKFStore::normalizedPagePath(path)))
        return;
    m_store.upsertSections(QStringLiteral("history"), path, title, sections, false, now);
    m_store.appendLog(QKFLogAction::update, title, path, now);
}

void QKFJournal::writeCurrentTask(const Worker& worker, const std::optional<WorkerTask>& task,
                                  const QList<WorkerEvent>& events, Date now) const
{
    // Written whole from the stored task and events at every refresh: a page a power cut takes
    // away is made again at the next, so it is not flushed on its own.
    m_store.writePages({{QStringLiteral("current-task"), workerPagesFolder(worker.name) + u"/current-task.md",
                         worker.name + u" \u2014 current task", std::nullopt, {}, now, statusSections(task, events)}},
                       QKFStore::Flush::none);
}

QString QKFJournal::decisionName(const ApprovalDecisionRecord& decision)
{
    // The file name is made from the redacted title: a folder name or a listing shows no secret.
    const QString title = redactedTitle(decision);
    const QString base = slugOr(title.isEmpty() ? QStringLiteral("decision") : title, QStringLiteral("decision"));
    return base + u'-' + uuidText(decision.requestID).left(8).toLower();
}

QString QKFJournal::writeDecision(const std::optional<QString>& project, const Worker& worker,
                                  const ApprovalDecisionRecord& decision, Date now) const
{
    const QString name = decisionName(decision);
    QString path = u"decisions/" + name + u".md";
    if (project && !project->isEmpty())
        path = u"projects/" + slugOr(*project, QStringLiteral("unnamed")) + u'/' + path;
    const auto [title, sections] = decisionSections(worker, decision);
    const QString written = m_store.writePage(QStringLiteral("decision"), path, title, std::nullopt, {}, now, sections);
    m_store.appendLog(QKFLogAction::creation, title, written, now);
    return written;
}

std::pair<QString, QList<QKFJournal::Section>> QKFJournal::decisionSections(const Worker& worker,
                                                                            const ApprovalDecisionRecord& decision)
{
    // The page may leave this machine with the folder: its title (also its log line) and the
    // command are shown with their credentials taken out (the decision table keeps them whole).
    const QString redacted = redactedTitle(decision);
    const QString title = u"Decision: " + (redacted.isEmpty() ? QStringLiteral("untitled action") : redacted);
    const QString action = u"```\n" + policy::CredentialRedactor::redact(decision.detail) + u"\n```";

    QStringList verdict{u"- Verdict: " + decision.verdict,
                        u"- Decided by: " + decision.decidedBy,
                        u"- Source: " + rawValue(decision.source),
                        u"- Biometrics satisfied: " + (decision.biometricsSatisfied ? u"yes"_s : u"no"_s),
                        u"- Decided at: " + QKFFormat::formatTimestamp(decision.decidedAt),
                        u"- Risk: " + decision.risk,
                        u"- Policy version: " + QString::number(decision.policyVersion)};
    if (decision.matchedRuleID)
        verdict.append(u"- Matched rule: " + *decision.matchedRuleID);

    QStringList context{u"- Worker: " + worker.name + u" ("
                            + (worker.role.isEmpty() ? rawValue(worker.provider) : worker.role) + u')',
                        u"- Worker ID: " + decision.workerID};
    if (decision.taskID)
        context.append(u"- Task ID: " + *decision.taskID);
    context.append(u"- Request ID: " + uuidText(decision.requestID));

    return {title,
            {{QStringLiteral("Proposed Action"), action},
             {QStringLiteral("Decision"), verdict.join(u'\n')},
             {QStringLiteral("Context"), policy::CredentialRedactor::redact(context.join(u'\n'))}}};
}

} // namespace quillmar::knowledge
