/*
 * Keeps what the capture port is handed in lists and answers from preset values. The live sessions
 * are the one part that pushes back: observers register first, and `set` then replaces the
 * sessions and calls them.
 */
#include "RecordingCaptureCentre.h"

#include "models/Coding/Coding.h"
#include "protocol/Messages/Payload.h"

namespace quillmar::runtime::tests {

RecordingCaptureCentre::RecordingCaptureCentre() = default;
RecordingCaptureCentre::RecordingCaptureCentre(CallLog log) : log(std::move(log)) {}
RecordingCaptureCentre::~RecordingCaptureCentre() = default;

void RecordingCaptureCentre::note(const QString& line) const
{
    if (log)
        log->append(line);
}

QCoro::Task<void> RecordingCaptureCentre::handlePayload(Payload payload)
{
    // Noted before the append, since the move empties the payload the case name is read from.
    note(u"capture.handlePayload " + textView(payload.caseName()).toString());
    payloads.append(std::move(payload));
    co_return;
}

QCoro::Task<std::optional<CaptureIngestResult>> RecordingCaptureCentre::ingestCapture(BrowserCapture capture)
{
    note(u"capture.ingestCapture " + capture.title);
    captures.append(std::move(capture));
    std::optional<CaptureIngestResult> landed;
    if (landsIn)
        landed = CaptureIngestResult{*landsIn, std::nullopt};
    co_return landed;
}

QList<LiveFieldSession> RecordingCaptureCentre::liveSessions() const
{
    return sessions;
}

void RecordingCaptureCentre::observeLiveSessions(QObject* context, std::function<void()> changed)
{
    // Registering does not call `changed`; the first call comes with the next `set`.
    observers.append({context, std::move(changed)});
}

QCoro::Task<void> RecordingCaptureCentre::endLiveSession(QUuid sessionID, QString reason)
{
    ended.append({sessionID, std::move(reason)});
    co_return;
}

void RecordingCaptureCentre::set(QList<LiveFieldSession> now)
{
    // Replaced before the calls, so an observer that reads `liveSessions` sees the new list.
    sessions = std::move(now);
    for (const auto& [context, changed] : std::as_const(observers)) {
        // The QPointer turns null once its context is destroyed; the entry stays but is skipped.
        if (context)
            changed();
    }
}

} // namespace quillmar::runtime::tests
