#pragma once
// An automation centre as the test sets it: the automations it lists, whether it takes an
// approval, whether it has an engine, the workers in flight and their deadlines, and the
// webhook posts it is given.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::runtime::tests {

// With a log, each call is written into it: "automation.resolveApproval", "automation.create
// <id>", "automation.update <id>", "automation.setEnabled <id> on|off", "automation.delete
// <id>", "automation.runNow <id>", "automation.automationList", "status <line>" and "finished
// <worker, 8 characters> success yes|no summary '<summary>' structured yes|no retryable
// yes|no|- nothing yes|no".
class RecordingAutomationCentre final : public IAutomationCentre {
public:
    RecordingAutomationCentre();
    explicit RecordingAutomationCentre(CallLog log);
    ~RecordingAutomationCentre() override;

    // `takesApprovals`.
    QCoro::Task<bool> resolveApproval(ApprovalDecision decision) override;
    QCoro::Task<void> create(Automation automation) override;
    QCoro::Task<void> update(Automation automation) override;
    QCoro::Task<void> setEnabled(QString id, bool enabled) override;
    QCoro::Task<void> deleteAutomation(QString id) override;
    QCoro::Task<void> runNow(QString id) override;
    // `automations`.
    QCoro::Task<QList<Automation>> automationList() override;
    // Kept in `webhooks` as "<automation> <token> <body>"; answers `webhookAnswer`, or as a
    // centre without an engine does when it is none.
    QCoro::Task<int> handleWebhook(QString automationID, QString presentedToken, QByteArray body) override;

    // `inFlight`, from which a removal takes the worker.
    QSet<WorkerID> inFlightAutomationWorkers() const override;
    void removeInFlightAutomationWorker(const WorkerID& workerID) override;
    // `engine`.
    bool hasEngine() const override;
    // The output read as a JSON object; none when it is not JSON.
    std::optional<JSONValue> structuredOutput(const QString& output) const override;
    void onStatus(const QString& line) override;
    // Noted in `deadlinesAsked`; runs `duringDeadline` once, inside the first question; answers
    // what `deadlines` holds for the worker.
    QCoro::Task<std::optional<Date>> deadlineForWorker(WorkerID workerID) override;
    QCoro::Task<void> workerFinished(WorkerTurnEnd turnEnd) override;

    CallLog log;
    bool takesApprovals = false;
    QList<Automation> automations;
    std::optional<int> webhookAnswer;
    QStringList webhooks;
    bool engine = false;
    QSet<WorkerID> inFlight;
    QHash<WorkerID, Date> deadlines;
    QList<WorkerID> deadlinesAsked;
    std::function<void()> duringDeadline;

private:
    void note(const QString& line);
};

} // namespace quillmar::runtime::tests
