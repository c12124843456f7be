/*
 * Builds the same identifiers, date and frames on each call, so a test can compare them with
 * literal JSON. The small makers at the top supply the parts, everyEventKind supplies the event
 * bodies, and everyClientFrame wraps each of those in an event frame. sampleWorker and withW both
 * draw on W, which is how a frame value and a hand-written text come to name the same worker.
 * Entries have to be frames that can be written, since the tests encode the whole of each list.
 */
#pragma once
// One frame of every variant in both directions, and an event frame of every kind, for the
// round trips and as the fuzzer's corpus.

#include "protocol/IngestFrames/IngestClientFrame.h"
#include "protocol/IngestFrames/IngestServerFrame.h"

#include <QList>

namespace quillmar::tests {

// The letter case is part of the expected bytes: the server frame tests compare what is written
// with text filled in from here.
inline const QByteArray W = "5F0C2E3A-9B1D-4C6E-8A7F-0123456789AB";

inline WorkerID sampleWorker()
{
    // Dereferenced without a check, so W has to stay text that fromString accepts.
    return *WorkerID::fromString(QString::fromLatin1(W));
}

// Hand-written frame text with the sample worker's id in place of every "@W@".
inline QByteArray withW(QByteArray text)
{
    return text.replace("@W@", W);
}

inline QUuid sampleUuid(int n)
{
    // n is padded with zeros to twelve decimal digits: 7 ends in 000000000007, and 10 ends in 10,
    // not in a hex digit. It must not be negative, since a minus sign makes the text no UUID.
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

inline Date sampleDate()
{
    // The 250 ms part is not zero, so a writer or reader that drops fractions of a second fails
    // the comparisons.
    return Date::fromUnixMilliseconds(1'740'820'500'250); // 2025-03-01T09:15:00.250Z
}

inline RuntimeManifest sampleManifest()
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("com.example.shim");
    manifest.name = QStringLiteral("Example shim");
    manifest.vendor = QStringLiteral("Example");
    manifest.homepage = QUrl(QStringLiteral("https://example.com/shim"));
    manifest.capabilities = {RuntimeCapability::approvals, RuntimeCapability::streaming};
    manifest.supportedProtocols = {RuntimeProtocolDescriptor{QStringLiteral("sdk-wire"), QStringLiteral("3"), std::nullopt}};
    return manifest;
}

// Every kind of worker event, in case order.
inline QList<WorkerEventKind> everyEventKind()
{
    // 0.1, 0.2 and 0.3 have no exact binary form, so they read back equal only if enough digits
    // are written.
    Citation citation{QStringLiteral("notes.md"), 2, std::nullopt, QStringLiteral("a quote"), QList<double>{0.1, 0.2, 0.3, 0.4},
                      0.9};
    Affordance affordance{Affordance::Kind::openSource, QStringLiteral("Open"), QStringLiteral("t-1"),
                          StringMap{{QStringLiteral("path"), QStringLiteral("/tmp/a")}}};
    // The four counts differ from each other, so two of them swapped on the way would not compare
    // equal.
    WorkerUsage usage{1200, 340, 5, 6, 0.0125, QStringLiteral("model-x")};
    SessionInfo session{QStringLiteral("s-1"), sampleDate(), 42, 0.75};
    // Kept by hand: a new kind is tried only once it is added here, and everyClientFrame then
    // picks it up by itself.
    return {
        WorkerEventKind::startedTask(QStringLiteral("Fix the parser")),
        WorkerEventKind::finishedTask(false, QStringLiteral("Ran out of quota"), QList<Citation>{citation},
                                      QList<Affordance>{affordance}, true, QStringLiteral("quota"),
                                      QStringLiteral("in an hour")),
        WorkerEventKind::needsApproval(sampleUuid(7)),
        WorkerEventKind::needsClarification(QStringLiteral("Which branch?")),
        WorkerEventKind::paused(),
        WorkerEventKind::resumed(),
        WorkerEventKind::searching(QStringLiteral("ingest frames")),
        WorkerEventKind::deploying(),
        WorkerEventKind::reviewProgress(0.5, QStringLiteral("review")),
        WorkerEventKind::reviewComplete(3),
        WorkerEventKind::screenshotAvailable(QStringLiteral("shot-1")),
        WorkerEventKind::progress(0.4, QStringLiteral("tests")),
        WorkerEventKind::error(QStringLiteral("build failed")),
        WorkerEventKind::idle(),
        WorkerEventKind::unknown(QStringLiteral("something else")),
        WorkerEventKind::toolInvoked(QStringLiteral("tu-1"), QStringLiteral("Edit"), QStringLiteral("src/a.cpp")),
        WorkerEventKind::toolFinished(QStringLiteral("tu-1"), std::nullopt, true, QStringLiteral("done")),
        WorkerEventKind::usageUpdated(usage),
        WorkerEventKind::contextChanged(90'000, 200'000),
        WorkerEventKind::sessionUpdated(session),
    };
}

// Every variant, the event once per kind.
inline QList<IngestClientFrame> everyClientFrame()
{
    using F = IngestClientFrame;
    // RequestApproval and Chat stand here twice, once with their optional values and once with
    // them absent, because the two forms take different paths through writing and reading.
    QList<IngestClientFrame> frames{
        {F::Register{QStringLiteral("shim-1"), sampleManifest()}},
        {F::RequestApproval{sampleWorker(), sampleUuid(1), QStringLiteral("Push to main"), QStringLiteral("git push origin main"),
                            RiskLevel::critical, 120}},
        {F::RequestApproval{sampleWorker(), sampleUuid(2), QStringLiteral("Read"), QStringLiteral("cat a"), RiskLevel::caution,
                            std::nullopt}},
        {F::Detach{sampleWorker()}},
        {F::Ping{}},
        {F::Chat{sampleWorker(), IngestChatBody{IngestChatBody::Kind::text, QStringLiteral("Hello"), std::nullopt}, sampleDate()}},
        {F::Chat{sampleWorker(), IngestChatBody{IngestChatBody::Kind::diff, QStringLiteral("+1 -1"), QStringLiteral("abc123")},
                 std::nullopt}},
        {F::AuthorityPinned{sampleWorker(), sampleUuid(3)}},
    };
    for (const WorkerEventKind& kind : everyEventKind())
        frames.append({F::Event{sampleWorker(), IngestEventBody{kind, sampleDate(), QStringLiteral("output line")}}});
    // Idle a second time, now with neither date nor output. With the 8 frames above and the 20
    // kinds from the loop this makes 29.
    frames.append({F::Event{sampleWorker(), IngestEventBody{WorkerEventKind::idle(), std::nullopt, std::nullopt}}});
    return frames;
}

inline QList<IngestServerFrame> everyServerFrame()
{
    using F = IngestServerFrame;
    // The grant's three byte strings have different fills, so one read in place of another is
    // noticed.
    return {
        {F::Registered{sampleWorker(), QStringLiteral("token-1"), 3}},
        {F::Decision{sampleUuid(1), ApprovalDecision::Verdict::askWhy, sampleDate(), true}},
        {F::Command{sampleWorker(), IngestCommandVerb::summarize}},
        {F::Prompt{sampleWorker(), QStringLiteral("Now the tests, please")}},
        {F::Error{QStringLiteral("malformedFrame"), QStringLiteral("Malformed ingest frame: event.kind is empty")}},
        {F::Pong{}},
        {F::Ack{12}},
        {F::AuthorityGrant{sampleWorker(), sampleUuid(3), QByteArray(32, '\x01'), QByteArray(32, '\x02'),
                           QByteArray(64, '\x03')}},
        {F::SwapRuntime{sampleWorker(), QStringLiteral("codex"),
                        {{QStringLiteral("B"), QStringLiteral("2")}, {QStringLiteral("A"), QStringLiteral("1")}},
                        {{QStringLiteral("BRIEF.md"), QStringLiteral("# Brief\n")}}, QStringLiteral("Take over"), true}},
        {F::PublishWorkspace{sampleWorker(), QStringLiteral("https://git.example.com/team/repo.git"),
                             QStringLiteral("quillmar/w-1"), QStringLiteral("Publish the work")}},
    };
}

} // namespace quillmar::tests
