/*
 * Plays the automation centre from values the test sets, and records what the runtime asks of it.
 * Commands, status lines and finished turns go to the log when there is one, while webhook posts
 * and deadline questions go to their own lists with or without a log. Creating, updating or
 * deleting an automation is logged but leaves `automations` unchanged, so the listing stays what
 * the test put there.
 */
#include "RecordingAutomationCentre.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <utility>

namespace quillmar::runtime::tests {

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

RecordingAutomationCentre::RecordingAutomationCentre() = default;
RecordingAutomationCentre::RecordingAutomationCentre(CallLog log) : log(std::move(log)) {}
RecordingAutomationCentre::~RecordingAutomationCentre() = default;

void RecordingAutomationCentre::note(const QString& line)
{
    if (log)
        log->append(line);
}

QCoro::Task<bool> RecordingAutomationCentre::resolveApproval(ApprovalDecision)
{
    // The decision itself is not logged, just that one arrived; the answer comes from
    // `takesApprovals`.
    note(QStringLiteral("automation.resolveApproval"));
    co_return takesApprovals;
}

QCoro::Task<void> RecordingAutomationCentre::create(Automation automation)
{
    note(u"automation.create " + automation.id);
    co_return;
}

QCoro::Task<void> RecordingAutomationCentre::update(Automation automation)
{
    note(u"automation.update " + automation.id);
    co_return;
}

QCoro::Task<void> RecordingAutomationCentre::setEnabled(QString id, bool enabled)
{
    note(u"automation.setEnabled " + id + (enabled ? u" on" : u" off"));
    co_return;
}

QCoro::Task<void> RecordingAutomationCentre::deleteAutomation(QString id)
{
    note(u"automation.delete " + id);
    co_return;
}

QCoro::Task<void> RecordingAutomationCentre::runNow(QString id)
{
    note(u"automation.runNow " + id);
    co_return;
}

QCoro::Task<QList<Automation>> RecordingAutomationCentre::automationList()
{
    note(QStringLiteral("automation.automationList"));
    co_return QList<Automation>(automations);
}

QCoro::Task<int> RecordingAutomationCentre::handleWebhook(QString automationID, QString presentedToken,
                                                          QByteArray body)
{
    // Recorded first, so a post is kept whatever the answer, and because the strings are moved
    // away below. Automation "a1" with token "t1" and body "{}" is kept as "a1 t1 {}".
    webhooks.append(automationID + u" " + presentedToken + u" " + QString::fromUtf8(body));
    // With no answer set, the interface's own implementation decides, so the fake need not repeat
    // its result.
    if (!webhookAnswer)
        co_return co_await IAutomationCentre::handleWebhook(std::move(automationID), std::move(presentedToken),
                                                            std::move(body));
    co_return *webhookAnswer;
}

QSet<WorkerID> RecordingAutomationCentre::inFlightAutomationWorkers() const
{
    return inFlight;
}

void RecordingAutomationCentre::removeInFlightAutomationWorker(const WorkerID& workerID)
{
    inFlight.remove(workerID);
}

bool RecordingAutomationCentre::hasEngine() const
{
    return engine;
}

std::optional<JSONValue> RecordingAutomationCentre::structuredOutput(const QString& output) const
{
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8());
    // Text that does not parse gives none. JSON that is not an object, such as "[1]", does parse
    // and comes back as an empty object.
    if (document.isNull())
        return std::nullopt;
    return JSONValue::fromQJsonValue(QJsonValue(document.object()));
}

void RecordingAutomationCentre::onStatus(const QString& line)
{
    note(u"status " + line);
}

QCoro::Task<std::optional<Date>> RecordingAutomationCentre::deadlineForWorker(WorkerID workerID)
{
    deadlinesAsked.append(workerID);
    // Cleared before it runs, so a hook that leads to another deadline question does not run
    // again. It runs before the lookup, so a deadline it adds or removes counts in this very
    // answer.
    if (std::function<void()> run = std::exchange(duringDeadline, nullptr))
        run();
    const auto found = deadlines.constFind(workerID);
    std::optional<Date> answer = found == deadlines.cend() ? std::nullopt : std::optional<Date>(*found);
    co_return answer;
}

QCoro::Task<void> RecordingAutomationCentre::workerFinished(WorkerTurnEnd turnEnd)
{
    // An unset flag is written "-", which keeps "not stated" apart from a plain "no".
    const QString retryable = turnEnd.retryable ? yesNo(*turnEnd.retryable) : QStringLiteral("-");
    // The id is cut to 8 characters to keep lines short. A good turn with the summary "done" and
    // no other details reads, after the id, "success yes summary 'done' structured no retryable -
    // nothing no".
    note(u"finished " + turnEnd.workerID.description().left(8) + u" success " + yesNo(turnEnd.success)
         + u" summary '" + turnEnd.summary + u"' structured " + yesNo(turnEnd.structuredOutput.has_value())
         + u" retryable " + retryable + u" nothing " + yesNo(turnEnd.producedNothing));
    co_return;
}

} // namespace quillmar::runtime::tests
