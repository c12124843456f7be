#pragma once
// A capture centre that files nothing: it keeps each payload it is handed, lands a capture in
// `landsIn` when set, holds the live field sessions the test sets and keeps each end asked
// for. With a log, the payloads and captures are written into it: "capture.handlePayload
// <case>" and "capture.ingestCapture <title>".

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

namespace quillmar::runtime::tests {

class RecordingCaptureCentre final : public ICaptureCentre {
public:
    // Without a log.
    RecordingCaptureCentre();
    explicit RecordingCaptureCentre(CallLog log);
    ~RecordingCaptureCentre() override;

    // Kept in `payloads`.
    QCoro::Task<void> handlePayload(Payload payload) override;
    // Kept in `captures`; landed in `landsIn` (no task), none without it.
    QCoro::Task<std::optional<CaptureIngestResult>> ingestCapture(BrowserCapture capture) override;
    // `sessions`.
    QList<LiveFieldSession> liveSessions() const override;
    // Kept in `observers`; `set` calls those whose context lives.
    void observeLiveSessions(QObject* context, std::function<void()> changed) override;
    // Kept in `ended`.
    QCoro::Task<void> endLiveSession(QUuid sessionID, QString reason) override;

    // The live sessions now, the observers told.
    void set(QList<LiveFieldSession> now);

    CallLog log;
    QList<Payload> payloads;
    QList<BrowserCapture> captures;
    std::optional<WorkSessionID> landsIn;
    QList<LiveFieldSession> sessions;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> observers;
    QList<std::pair<QUuid, QString>> ended;

private:
    void note(const QString& line) const;
};

} // namespace quillmar::runtime::tests
