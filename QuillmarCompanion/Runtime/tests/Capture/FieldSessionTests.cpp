// The capture centre's live field sessions with recording field-session parts, watcher and
// payload sends, all writing into one log compared whole: the start without "stream", the
// two ingests and what the phone is told, the watcher's cases, the frame order, the ends from
// either side, this computer's own parts without a provider (the wearer told, the ingest
// failing), a repeated start, an end that comes while the ingest is starting, and the changes
// the Field sessions card is told of.

#include "QuillmarCompanion/Runtime/Capture/Field/FieldSessionParts.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureCenter.h"
#include "QuillmarCompanion/Runtime/Ports/ILiveVisionWatcher.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCredentialVault.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTemporaryDir>

#include <coroutine>
#include <stdexcept>
#include <utility>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Log lines show just the first eight characters of an id, so this session reads as 1B4E28BA and
// the work session below as 7D444840.
const QUuid kSession = QUuid(u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427"_s);
const WorkSessionID kWorkSession = WorkSessionID(QUuid(u"7D444840-9DC0-11D1-B245-5FFDCE74FAD2"_s));

// An ingest start that waits until the test lets it go.
struct HeldStart {
    // While this is false, awaiting the gate passes straight through, so tests that don't set it
    // run without a pause.
    bool holding = false;
    bool released = false;
    // There is room for one waiting coroutine. A second one that suspends here overwrites the
    // first handle, so a test with two waiters has to take the first out before the second
    // arrives.
    std::coroutine_handle<> waiting;

    struct Awaiter {
        HeldStart& held;
        // Once released, the gate stays open: later waits don't suspend until the whole object is
        // replaced.
        [[nodiscard]] bool await_ready() const noexcept { return !held.holding || held.released; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { held.waiting = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{*this}; }
    void release()
    {
        // The flag is set before the resume, so a coroutine that comes back to the gate while
        // running on passes through.
        released = true;
        // The handle is cleared before it is resumed, so a second release can't resume the same
        // coroutine again. With nobody waiting, release just leaves the gate open.
        if (waiting)
            std::exchange(waiting, {}).resume();
    }
};

// Stands in for the real coordinator and does no work of its own: it logs start and stop under a
// numbered name, and its turns happen when a test calls takeTurn. The number tells a repeated
// start's coordinator from the earlier one.
class RecordedCoordinator final : public IFieldCoordinator {
public:
    RecordedCoordinator(FieldCoordinatorSetup setup, QStringList& log, int number)
        : setup(std::move(setup)), m_log(log), m_name(u"coordinator"_s + QString::number(number))
    {
    }
    QUuid sessionID() const override { return setup.sessionID; }
    std::optional<QString> solutionID() const override { return setup.solutionID; }
    int turns() const override { return m_turns; }
    // A fixed moment, so the live session list can be compared by equality.
    Date startedAt() const override { return Date::fromUnixSeconds(1'767'000'000); }
    std::optional<FieldFrame> latestFrame() const override { return m_latest; }
    // Stores whatever it is given without looking at the sequence number. The newest-frame rule
    // the tests check must therefore be applied before this call.
    void setLatestFrame(FieldFrame frame) override { m_latest = std::move(frame); }
    void start() override
    {
        m_log.append(m_name + u" start"_s);
        // The opening card goes out at once, as the real coordinator's does.
        CaptureGuidance card;
        card.sessionID = setup.sessionID;
        card.title = u"Coordinator watching"_s;
        // The send is run to its end here, so the guidance line directly follows the start line in
        // the log, ahead of anything the ingest writes.
        runWithin(setup.guidance(card));
    }
    void stop() override { m_log.append(m_name + u" stop"_s); }
    // The count goes up before the callback runs, so a listener that reads the live sessions when
    // told already sees the new number.
    void takeTurn()
    {
        ++m_turns;
        setup.turnsChanged();
    }

    FieldCoordinatorSetup setup;

private:
    QStringList& m_log;
    QString m_name;
    int m_turns = 0;
    std::optional<FieldFrame> m_latest;
};

// Every part writes what it is asked into the log; the test sets what they answer.
class RecordedFieldParts final : public IFieldSessionParts {
public:
    explicit RecordedFieldParts(QStringList& log) : m_log(log) {}

    // Plays the LiveKit side. Its endpoint has no local read addresses, only the two the phone
    // publishes to and the room name, so there is nothing here for a sampler to open.
    class Ingress final : public ILiveKitIngress {
    public:
        explicit Ingress(RecordedFieldParts& parts) : m_parts(parts) {}
        QCoro::Task<MentraIngestEndpoint> start(CaptureSessionStart session) override
        {
            return m_parts.startIngest(u"ingress"_s, session.sessionID,
                                       MentraIngestEndpoint{u"https://lk.example/whip"_s, u"rtmp://lk.example/live"_s,
                                                            std::nullopt, std::nullopt, u"room"_s});
        }
        StringMap workerEnvironment(const QString& identity, const std::optional<QString>& visionModelID,
                                    const std::optional<QString>& prompt) override
        {
            // The line is written before the failure is thrown, so the log shows that the
            // environment was asked for even when it could not be made. A missing model or prompt
            // appears as "-".
            m_parts.m_log.append(u"environment "_s + identity + u' ' + visionModelID.value_or(u"-"_s) + u' '
                                 + prompt.value_or(u"-"_s));
            if (m_parts.environmentFailure)
                throw std::runtime_error(m_parts.environmentFailure->toStdString());
            return {{u"LIVEKIT_TOKEN"_s, u"t"_s}};
        }
        QCoro::Task<void> deleteIngress() override
        {
            m_parts.m_log.append(u"ingress delete"_s);
            co_return;
        }

    private:
        RecordedFieldParts& m_parts;
    };

    class Server final : public IMentraIngestServer {
    public:
        explicit Server(RecordedFieldParts& parts) : m_parts(parts) {}
        QCoro::Task<MentraIngestEndpoint> start(CaptureSessionStart session) override
        {
            return m_parts.startIngest(u"server"_s, session.sessionID,
                                       MentraIngestEndpoint{u"http://192.168.1.5:8889/s/whip"_s,
                                                            u"rtmp://192.168.1.5:1935/s"_s, u"rtsp://127.0.0.1:8554/s"_s,
                                                            u"http://127.0.0.1:8888/s/index.m3u8"_s, u"s"_s});
        }
        QCoro::Task<void> stop() override
        {
            m_parts.m_log.append(u"server stop"_s);
            co_return;
        }

    private:
        RecordedFieldParts& m_parts;
    };

    // Opens no stream. It logs the address it was told to read, and the test supplies frames
    // itself through the callback kept in sampledFrames.
    class Sampler final : public IMentraFrameSampler {
    public:
        explicit Sampler(QStringList& log) : m_log(log) {}
        void start(const QString& streamURL) override { m_log.append(u"sampler start "_s + streamURL); }
        void stop() override { m_log.append(u"sampler stop"_s); }

    private:
        QStringList& m_log;
    };

    QCoro::Task<std::optional<FieldVision>> visionClient() override
    {
        // With the gate held, a session start stops here, before any coordinator has been made or
        // started.
        co_await choosing.wait();
        // The client pointer is null because no recorded part calls the model; just the model name
        // is passed on and checked in the coordinator's setup.
        co_return FieldVision{nullptr, u"vision-1"_s};
    }
    std::shared_ptr<IFieldCoordinator> makeCoordinator(FieldCoordinatorSetup setup) override
    {
        // The counter is raised before use, so the first coordinator is coordinator1. Each one is
        // also kept in the list, which lets a test inspect its setup or make it take a turn.
        auto made = std::make_shared<RecordedCoordinator>(std::move(setup), m_log, ++m_coordinators);
        coordinators.append(made);
        return made;
    }
    QCoro::Task<std::shared_ptr<ILiveKitIngress>> makeLiveKitIngress() override
    {
        // A null ingress is how the parts say that no LiveKit credentials are stored; the centre
        // then falls back to the media server.
        co_return withCredentials ? std::shared_ptr<ILiveKitIngress>(std::make_shared<Ingress>(*this)) : nullptr;
    }
    std::shared_ptr<IMentraIngestServer> makeMediaServer() override { return std::make_shared<Server>(*this); }
    std::shared_ptr<IMentraFrameSampler> makeFrameSampler(FrameCallback onFrame) override
    {
        // Keeps the centre's own callback, so a test can push a frame exactly as a running sampler
        // would.
        sampledFrames = std::move(onFrame);
        return std::make_shared<Sampler>(m_log);
    }

    bool withCredentials = false;
    std::optional<QString> ingestFailure;
    std::optional<QString> environmentFailure;
    HeldStart held;
    // Holds the choice of the vision client.
    HeldStart choosing;
    QList<std::shared_ptr<RecordedCoordinator>> coordinators;
    FrameCallback sampledFrames;

private:
    // Either ingest's start: logged, held while the test holds it, then failed or answered.
    QCoro::Task<MentraIngestEndpoint> startIngest(QString kind, QUuid sessionID, MentraIngestEndpoint endpoint)
    {
        // Logged before the gate, so a held start is already in the log while the session is ended
        // around it. The arguments are taken by value because the coroutine may still need them
        // after its caller has moved on.
        m_log.append(kind + u" start "_s + uuidText(sessionID).first(8));
        co_await held.wait();
        if (ingestFailure)
            throw std::runtime_error(ingestFailure->toStdString());
        co_return endpoint;
    }

    QStringList& m_log;
    int m_coordinators = 0;
};

// Logs which work session is watched, where it should run and the names of the environment
// variables. Their values are left out, so the expected lines stay short.
class RecordedWatcher final : public ILiveVisionWatcher {
public:
    explicit RecordedWatcher(QStringList& log) : m_log(log) {}
    QCoro::Task<void> startLiveVisionWatcher(WorkSessionID session, RuntimePreference target,
                                             StringMap environment) override
    {
        m_log.append(u"watcher "_s + session.description().first(8) + u' ' + target.shortForm() + u' '
                     + environment.keys().join(u','));
        co_return;
    }

private:
    QStringList& m_log;
};

// Turns a payload into one log line. The three kinds these tests look at closely show their
// content, for example "send captureSessionEnd 1B4E28BA done", with "-" for a missing reason;
// other kinds show just the case name.
QString describe(const Payload& payload)
{
    if (const auto* ingest = payload.as<Payload::CaptureIngestMessageCase>())
        return u"send captureIngest "_s + ingest->_0.whip + u' ' + ingest->_0.rtmp;
    if (const auto* guidance = payload.as<Payload::CaptureGuidanceMessageCase>())
        return u"send captureGuidance "_s + guidance->_0.title;
    if (const auto* end = payload.as<Payload::CaptureSessionEndCase>())
        return u"send captureSessionEnd "_s + uuidText(end->sessionID).first(8) + u' ' + end->reason.value_or(u"-"_s);
    return u"send "_s + QString::fromUtf16(payload.caseName().data(), static_cast<qsizetype>(payload.caseName().size()));
}

// Wires a capture centre to the recording parts so that statuses, sends, job lookups and the
// parts' own calls land in one log in the order they happen. That single order is what lets tests
// compare sequences across the different collaborators.
class FieldSessionHarness {
public:
    FieldSessionHarness() { makeCentre(); }

    // Over the recording parts unless others are given.
    void makeCentre(std::shared_ptr<IFieldSessionParts> given = nullptr)
    {
        CaptureCenter::Hooks hooks;
        hooks.onStatus = [this](QString text) { log.append(u"status " + text); };
        hooks.sendPayload = [this](Payload payload) { return send(std::move(payload)); };
        // There is no usage ledger in these tests, so the hook answers with an empty pointer.
        hooks.usageLedger = [] { return std::shared_ptr<IUsageLedger>(); };
        // The hooks are read once, as the centre is built. Changing withWatcher or withJobs later
        // has no effect until makeCentre is called again. An unset hook stands for a computer that
        // lacks the ability.
        if (withWatcher)
            hooks.spawnWatcher = std::make_shared<RecordedWatcher>(log);
        if (withJobs)
            hooks.resolveJob = [this](std::optional<QString> solutionID, QString jobID) {
                return resolve(std::move(solutionID), std::move(jobID));
            };
        centre = std::make_unique<CaptureCenter>(CaptureCenter::Deps{
            .hooks = std::move(hooks),
            .parts = given ? std::move(given) : parts,
            .stagingFolder = nullptr,
            .sweepAtStart = false,
            .maximumTransferBytes = CaptureCenter::kMaximumTransferBytes,
        });
    }

    // The common start record, with neither work session, job nor runtime preference; tests that
    // need those add them to the returned value.
    static CaptureSessionStart record(QStringList capabilities)
    {
        CaptureSessionStart start;
        start.sessionID = kSession;
        start.solutionID = u"field-survey"_s;
        start.provider = u"mentra"_s;
        start.device = u"Live glasses"_s;
        start.capabilities = std::move(capabilities);
        return start;
    }
    void start(CaptureSessionStart start) { runWithin(startTask(std::move(start))); }
    // Hands back the task without waiting for it. QCoro tasks begin running when called, so the
    // start has already got as far as its first real suspension when this returns; the caller
    // keeps the task and finishes it later.
    QCoro::Task<void> startTask(CaptureSessionStart start)
    {
        return centre->handlePayload(Payload::CaptureSessionStartMessageCase{._0 = std::move(start)});
    }
    void frame(const QUuid& session, quint64 seq, const QByteArray& data)
    {
        runWithin(centre->handlePayload(Payload::CaptureFrameMessageCase{._0 = CaptureFrame{session, seq, data, {}}}));
    }
    void phoneEnd(const QUuid& session)
    {
        runWithin(centre->handlePayload(Payload::CaptureSessionEndCase{.sessionID = session, .reason = u"done"_s}));
    }

    // Declared before the parts and the centre, which write into it by reference. Members are
    // destroyed in reverse order, so the centre goes first and the log last, and anything logged
    // during destruction still has somewhere to go.
    QStringList log;
    std::shared_ptr<RecordedFieldParts> parts = std::make_shared<RecordedFieldParts>(log);
    bool withWatcher = true;
    bool withJobs = true;
    std::unique_ptr<CaptureCenter> centre;

private:
    QCoro::Task<void> send(Payload payload)
    {
        log.append(describe(payload));
        co_return;
    }
    QCoro::Task<std::optional<SolutionJob>> resolve(std::optional<QString> solutionID, QString jobID)
    {
        // Any job id is answered with the same model and prompt, so the environment line proves
        // that the job's values, not defaults, were passed on.
        log.append(u"resolveJob "_s + solutionID.value_or(u"-"_s) + u' ' + jobID);
        SolutionJob job;
        job.id = jobID;
        job.visionModelID = u"vision-pro"_s;
        job.prompt = u"Count the pallets"_s;
        co_return job;
    }
};

TEST(FieldSessions, aStartWithoutTheExactStreamCapabilityMakesAndStartsTheCoordinatorOnly)
{
    // "Stream" with a capital is among the cases: the capability has to match exactly, so it
    // brings up no ingest. Each case gets a fresh harness, which also makes its coordinator number
    // one.
    for (const QStringList& capabilities : {QStringList{}, QStringList{u"hud"_s}, QStringList{u"Stream"_s, u"hud"_s}}) {
        SCOPED_TRACE(capabilities.join(u',').toStdString());
        FieldSessionHarness harness;
        harness.start(FieldSessionHarness::record(capabilities));
        EXPECT_EQ(harness.log, (QStringList{u"coordinator1 start"_s, u"send captureGuidance Coordinator watching"_s}));
        ASSERT_EQ(harness.parts->coordinators.size(), 1);
        const FieldCoordinatorSetup& setup = harness.parts->coordinators.first()->setup;
        EXPECT_EQ(setup.sessionID, kSession);
        EXPECT_EQ(setup.solutionID, u"field-survey"_s);
        EXPECT_EQ(setup.provider, u"mentra"_s);
        EXPECT_EQ(setup.device, u"Live glasses"_s);
        // Compared as a set, since the setup doesn't keep the order in which the phone listed its
        // capabilities.
        EXPECT_EQ(setup.capabilities, QSet<QString>(capabilities.cbegin(), capabilities.cend()));
        EXPECT_EQ(setup.model, u"vision-1"_s);
        // The model usage of a field session is booked under a worker id made from the session's
        // own id.
        EXPECT_EQ(setup.usageWorkerID, WorkerID(kSession));
        EXPECT_EQ(harness.centre->liveSessions(),
                  (QList<LiveFieldSession>{{kSession, u"field-survey"_s, 0, Date::fromUnixSeconds(1'767'000'000)}}));
        EXPECT_FALSE(harness.centre->hasMediaServer(kSession) || harness.centre->hasLiveKitIngress(kSession)
                     || harness.centre->hasSampler(kSession));
    }
}

// The same capability takes two paths, and the stored credentials decide which. The order matters
// in both: the coordinator is running and its card is out before the ingest starts, and the phone
// gets addresses after the ingest has answered. On the media server path the sampler starts before
// the phone is told.
TEST(FieldSessions, aStreamingSessionGetsTheLiveKitIngressWhenItsCredentialsAreStoredElseTheMediaServerAndASampler)
{
    {
        FieldSessionHarness harness;
        harness.parts->withCredentials = true;
        harness.start(FieldSessionHarness::record({u"stream"_s}));
        EXPECT_EQ(harness.log, (QStringList{
                                   u"coordinator1 start"_s,
                                   u"send captureGuidance Coordinator watching"_s,
                                   u"ingress start 1B4E28BA"_s,
                                   u"send captureIngest https://lk.example/whip rtmp://lk.example/live"_s,
                               }));
        EXPECT_TRUE(harness.centre->hasLiveKitIngress(kSession));
        EXPECT_FALSE(harness.centre->hasMediaServer(kSession) || harness.centre->hasSampler(kSession));
    }
    {
        FieldSessionHarness harness;
        harness.start(FieldSessionHarness::record({u"hud"_s, u"stream"_s}));
        EXPECT_EQ(harness.log,
                  (QStringList{
                      u"coordinator1 start"_s,
                      u"send captureGuidance Coordinator watching"_s,
                      u"server start 1B4E28BA"_s,
                      u"sampler start http://127.0.0.1:8888/s/index.m3u8"_s,
                      u"send captureIngest http://192.168.1.5:8889/s/whip rtmp://192.168.1.5:1935/s"_s,
                  }));
        EXPECT_TRUE(harness.centre->hasMediaServer(kSession) && harness.centre->hasSampler(kSession));
        EXPECT_FALSE(harness.centre->hasLiveKitIngress(kSession));
    }
}

TEST(FieldSessions, aLiveKitSessionForAJobOfAWorkSessionStartsItsWatcher)
{
    // This status appears when a start names both a work session and a job but the centre has no
    // hook to spawn a watcher. The phone still gets its ingest address afterwards.
    const QString noWatcher = u"status A job asked to watch, but this computer has no way to start the watcher."_s;
    const QString ingestSent = u"send captureIngest https://lk.example/whip rtmp://lk.example/live"_s;
    // Each row switches one condition and lists what follows the three opening lines common to all
    // rows: coordinator start, guidance card and ingest start. "job" means the start carries a job
    // id, while "jobs" means the centre can look one up. With an id but no lookup, the environment
    // is still asked for, with "-" for model and prompt, and the watcher starts; without an id
    // there is no watcher at all. In each row the captureIngest line comes last, so trouble with
    // the watcher doesn't keep the phone from streaming.
    const struct {
        const char* what;
        bool credentials;
        bool workSession;
        bool job;
        bool watcher;
        bool jobs;
        std::optional<RuntimePreference> preference;
        std::optional<QString> environmentFailure;
        QStringList after;
    } cases[] = {
        {"a job of a work session, no preference", true, true, true, true, true, std::nullopt, std::nullopt,
         {u"resolveJob field-survey pallets"_s, u"environment quillmar-watcher-1B4E28BA vision-pro Count the pallets"_s,
          u"watcher 7D444840 auto LIVEKIT_TOKEN"_s, ingestSent}},
        {"on this computer as asked", true, true, true, true, true, RuntimePreference::mac(), std::nullopt,
         {u"resolveJob field-survey pallets"_s, u"environment quillmar-watcher-1B4E28BA vision-pro Count the pallets"_s,
          u"watcher 7D444840 mac LIVEKIT_TOKEN"_s, ingestSent}},
        {"no job lookup: no job", true, true, true, true, false, std::nullopt, std::nullopt,
         {u"environment quillmar-watcher-1B4E28BA - -"_s, u"watcher 7D444840 auto LIVEKIT_TOKEN"_s, ingestSent}},
        {"no job id", true, true, false, true, true, std::nullopt, std::nullopt, {ingestSent}},
        {"no work session", true, false, true, true, true, std::nullopt, std::nullopt, {ingestSent}},
        {"no way to start a watcher", true, true, true, false, true, std::nullopt, std::nullopt, {noWatcher, ingestSent}},
        {"the environment cannot be made", true, true, true, true, true, std::nullopt, u"No room has been created yet."_s,
         {u"resolveJob field-survey pallets"_s, u"environment quillmar-watcher-1B4E28BA vision-pro Count the pallets"_s,
          u"status Couldn't start the watcher for this session: No room has been created yet."_s, ingestSent}},
        {"the local media server never starts one", false, true, true, true, true, std::nullopt, std::nullopt,
         {u"sampler start http://127.0.0.1:8888/s/index.m3u8"_s,
          u"send captureIngest http://192.168.1.5:8889/s/whip rtmp://192.168.1.5:1935/s"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FieldSessionHarness harness;
        harness.parts->withCredentials = c.credentials;
        harness.parts->environmentFailure = c.environmentFailure;
        harness.withWatcher = c.watcher;
        harness.withJobs = c.jobs;
        // The harness constructor has already built a centre with both hooks, so it is built again
        // now that the row's switches are set.
        harness.makeCentre();
        CaptureSessionStart start = FieldSessionHarness::record({u"stream"_s});
        if (c.workSession)
            start.workSessionID = kWorkSession;
        if (c.job)
            start.jobID = u"pallets"_s;
        // Left empty, the preference reaches the watcher as "auto"; the row that asks for this
        // computer shows "mac".
        start.runtimePreference = c.preference;
        harness.start(start);
        const QStringList expected = QStringList{u"coordinator1 start"_s, u"send captureGuidance Coordinator watching"_s,
                                                 c.credentials ? u"ingress start 1B4E28BA"_s : u"server start 1B4E28BA"_s}
                                     + c.after;
        EXPECT_EQ(harness.log, expected);
    }
}

TEST(FieldSessions, phoneAndSampledFramesKeepOnlyTheNewestBySequenceNumber)
{
    FieldSessionHarness harness;
    harness.start(FieldSessionHarness::record({u"stream"_s}));
    // The test keeps its own shared pointer, so the coordinator can still be read after the
    // session has ended and the centre has let go of it.
    const std::shared_ptr<IFieldCoordinator> coordinator = harness.centre->coordinator(kSession);
    ASSERT_TRUE(coordinator);
    // Starting from 5, frame 3 is older and dropped, 7 replaces it, and the second 7 is dropped
    // because a number must be strictly higher to win. The first "seven" therefore stays.
    harness.frame(kSession, 5, "five");
    harness.frame(kSession, 3, "three");
    harness.frame(kSession, 7, "seven");
    harness.frame(kSession, 7, "seven again");
    EXPECT_EQ(coordinator->latestFrame(), (FieldFrame{7, "seven"}));
    // The sampler's frames go by the same rule.
    ASSERT_TRUE(harness.parts->sampledFrames);
    // Phone and sampler share one sequence: 6 loses to the phone's 7, and 9 then replaces it.
    harness.parts->sampledFrames(FieldFrame{6, "six"});
    EXPECT_EQ(coordinator->latestFrame(), (FieldFrame{7, "seven"}));
    harness.parts->sampledFrames(FieldFrame{9, "nine"});
    EXPECT_EQ(coordinator->latestFrame(), (FieldFrame{9, "nine"}));
    // A frame for a session that is not live changes nothing; once ended, the sampler's
    // frames reach no coordinator.
    harness.frame(QUuid::createUuid(), 10, "elsewhere");
    EXPECT_EQ(coordinator->latestFrame(), (FieldFrame{9, "nine"}));
    harness.phoneEnd(kSession);
    // Number 11 would win by sequence, so the unchanged 9 shows that the ended session no longer
    // takes frames.
    harness.frame(kSession, 11, "late");
    EXPECT_EQ(coordinator->latestFrame(), (FieldFrame{9, "nine"}));
}

// Teardown stops the coordinator first, then the sampler, then the ingest it reads from. When the
// phone ends the session nothing is sent back, since it already knows; an end from this computer
// finishes with a captureSessionEnd that carries the reason.
TEST(FieldSessions, aSessionEndsFromEitherSideInTeardownOrderAndOnlyTheMacTellsThePhone)
{
    {
        FieldSessionHarness harness;
        harness.start(FieldSessionHarness::record({u"stream"_s}));
        harness.log.clear();
        harness.phoneEnd(kSession);
        EXPECT_EQ(harness.log, (QStringList{u"coordinator1 stop"_s, u"sampler stop"_s, u"server stop"_s}));
        EXPECT_TRUE(harness.centre->liveSessions().isEmpty());
        harness.log.clear();
        // The phone may repeat its end. With the session gone, the second one does nothing, not
        // even a second stop.
        harness.phoneEnd(kSession);
        EXPECT_TRUE(harness.log.isEmpty());
    }
    {
        FieldSessionHarness harness;
        harness.parts->withCredentials = true;
        harness.start(FieldSessionHarness::record({u"stream"_s}));
        harness.log.clear();
        runWithin(harness.centre->endLiveSession(kSession, u"ended on the Mac"_s));
        EXPECT_EQ(harness.log, (QStringList{u"coordinator1 stop"_s, u"ingress delete"_s,
                                            u"send captureSessionEnd 1B4E28BA ended on the Mac"_s}));
        EXPECT_FALSE(harness.centre->hasLiveKitIngress(kSession));
        // Not live any more: the phone is told again all the same.
        harness.log.clear();
        // endSession on a session that is already gone stops nothing but still sends the end, so a
        // phone that missed the first message can catch up.
        runWithin(harness.centre->endSession(kSession, u"ended on the Mac"_s));
        EXPECT_EQ(harness.log, QStringList{u"send captureSessionEnd 1B4E28BA ended on the Mac"_s});
    }
}

TEST(FieldSessions, withThisComputersPartsAndNoProviderTheWearerIsToldAndTheIngestFails)
{
    FieldSessionHarness harness;
    // The clock stands still at a known second, which is the start time the real coordinator must
    // report further down.
    const ManualClock clock(Date::fromUnixSeconds(1'767'000'100));
    QTemporaryDir folder;
    const UserDefaults defaults(folder.filePath(u"defaults.ini"_s));
    // Replaces the recording parts with the ones this computer uses, over an empty settings file
    // and no vault. The log now holds just what the centre's hooks write: statuses and sends.
    harness.makeCentre(std::make_shared<FieldSessionParts>(FieldSessionParts::Deps{.clock = clock, .defaults = defaults}));
    CaptureCenter& centre = *harness.centre;
    runWithin(centre.handlePayload(
        Payload::CaptureSessionStartMessageCase{._0 = FieldSessionHarness::record({u"stream"_s})}));
    QUuid second = QUuid::createUuid();
    CaptureSessionStart other = FieldSessionHarness::record({});
    // The second session asks for no stream, so it adds the missing-model status and card but no
    // ingest failure.
    other.sessionID = second;
    runWithin(centre.handlePayload(Payload::CaptureSessionStartMessageCase{._0 = other}));
    const QString noModel = u"status A Field Session started but no vision model is set \u2014 add a provider (BYOK) in "
                            u"the Companion's AI settings."_s;
    // Three lines belong to the first session and two to the second. Neither the missing model nor
    // the failed ingest ends a session, which is why both are counted as live right after.
    EXPECT_EQ(harness.log, (QStringList{noModel, u"send captureGuidance No vision model"_s,
                                        u"status Couldn't start the video ingest: This computer has no video ingest "
                                        u"program (mediamtx), so glasses can't stream to it."_s,
                                        noModel, u"send captureGuidance No vision model"_s}));
    EXPECT_EQ(centre.liveSessions().size(), 2);
    // Its coordinator keeps frames.
    runWithin(centre.handlePayload(Payload::CaptureFrameMessageCase{._0 = CaptureFrame{kSession, 4, "four", {}}}));
    EXPECT_EQ(centre.coordinator(kSession)->latestFrame(), (FieldFrame{4, "four"}));
    EXPECT_EQ(centre.coordinator(kSession)->startedAt(), Date::fromUnixSeconds(1'767'000'100));

    harness.log.clear();
    runWithin(centre.endLiveSession(kSession, u"ended on the Mac"_s));
    // The real parts don't write to this log, so no stop lines appear, just the message to the
    // phone. Ending one session leaves the other live.
    EXPECT_EQ(harness.log, QStringList{u"send captureSessionEnd 1B4E28BA ended on the Mac"_s});
    ASSERT_EQ(centre.liveSessions().size(), 1);
    EXPECT_EQ(centre.liveSessions().first().sessionID, second);
}

// The session id is the key, so a second start with the same id has to tear down the first
// completely before building anew. Otherwise the earlier sampler and server would run on with
// nothing left to stop them.
TEST(FieldSessions, aRepeatedStartEndsWhatTheEarlierOneStartedFirst)
{
    FieldSessionHarness harness;
    harness.start(FieldSessionHarness::record({u"stream"_s}));
    harness.log.clear();
    harness.start(FieldSessionHarness::record({u"stream"_s}));
    EXPECT_EQ(harness.log, (QStringList{
                               u"coordinator1 stop"_s,
                               u"sampler stop"_s,
                               u"server stop"_s,
                               u"coordinator2 start"_s,
                               u"send captureGuidance Coordinator watching"_s,
                               u"server start 1B4E28BA"_s,
                               u"sampler start http://127.0.0.1:8888/s/index.m3u8"_s,
                               u"send captureIngest http://192.168.1.5:8889/s/whip rtmp://192.168.1.5:1935/s"_s,
                           }));
    // The live coordinator is the second one made, and the list still has one entry rather than
    // two.
    EXPECT_EQ(harness.centre->coordinator(kSession), harness.parts->coordinators.last());
    EXPECT_EQ(harness.centre->liveSessions().size(), 1);
}

TEST(FieldSessions, anEndWhileTheIngestIsStartingEndsTheSessionAndStopsTheIngestOnceItsStartReturns)
{
    // Both ingest kinds are tried, as each has its own cleanup call: stop for the media server,
    // deleteIngress for LiveKit.
    for (const bool liveKit : {false, true}) {
        SCOPED_TRACE(liveKit ? "LiveKit ingress" : "media server");
        FieldSessionHarness harness;
        harness.parts->withCredentials = liveKit;
        harness.parts->held.holding = true;
        QCoro::Task<void> starting = harness.startTask(FieldSessionHarness::record({u"stream"_s}));
        // Confirms that the start really is suspended inside the ingest. If it had run through,
        // the end below would test the ordinary teardown instead.
        ASSERT_TRUE(harness.parts->held.waiting);
        harness.phoneEnd(kSession);
        EXPECT_TRUE(harness.centre->liveSessions().isEmpty());
        // The ingest now answers for a session that has already ended. The resumed start has to
        // notice this and stop what it was just given.
        harness.parts->held.release();
        runWithin(std::move(starting));
        // The coordinator stops at once when the phone ends the session, but the ingest can be
        // stopped only after its start has returned, so that line comes last. No sampler is
        // started and no captureIngest goes to the phone.
        EXPECT_EQ(harness.log, (QStringList{
                                   u"coordinator1 start"_s,
                                   u"send captureGuidance Coordinator watching"_s,
                                   liveKit ? u"ingress start 1B4E28BA"_s : u"server start 1B4E28BA"_s,
                                   u"coordinator1 stop"_s,
                                   liveKit ? u"ingress delete"_s : u"server stop"_s,
                               }));
        EXPECT_FALSE(harness.centre->hasMediaServer(kSession) || harness.centre->hasLiveKitIngress(kSession)
                     || harness.centre->hasSampler(kSession));
    }
}

// Here the pause comes earlier than the ingest, while no coordinator exists yet. An end or a newer
// start during that pause must make the waiting start give up once it resumes.
TEST(FieldSessions, anEndWhileTheVisionClientIsChosenLeavesNoSessionAndOnlyTheLatestStartGoesOn)
{
    FieldSessionHarness harness;
    harness.parts->choosing.holding = true;
    QCoro::Task<void> ended = harness.startTask(FieldSessionHarness::record({u"stream"_s}));
    ASSERT_TRUE(harness.parts->choosing.waiting);
    harness.phoneEnd(kSession);
    harness.parts->choosing.release();
    runWithin(std::move(ended));
    EXPECT_TRUE(harness.centre->liveSessions().isEmpty());
    // The log is empty because the start gave up before making a coordinator, so there was nothing
    // to start, announce or stop.
    EXPECT_TRUE(harness.log.isEmpty()) << harness.log.join(u'\n').toStdString();

    // Two starts at once: the earlier one gives way to the later.
    harness.parts->choosing = HeldStart{};
    // The gate had to be replaced first: its released flag stayed set from the part above, and
    // with that the next start would run through without pausing.
    harness.parts->choosing.holding = true;
    QCoro::Task<void> earlier = harness.startTask(FieldSessionHarness::record({}));
    // Takes the first start's handle out of the gate, because the second start is about to put its
    // own in the only slot.
    const std::coroutine_handle<> first = std::exchange(harness.parts->choosing.waiting, {});
    QCoro::Task<void> later = harness.startTask(FieldSessionHarness::record({}));
    // This resumes the later start, and the earlier one follows on the next line. The order is the
    // risky one: a start that gave way only to whichever finished first would here end the newer
    // session or make a second coordinator.
    harness.parts->choosing.release();
    first.resume();
    runWithin(std::move(earlier));
    runWithin(std::move(later));
    // One coordinator was made and one card sent, so the earlier start left no trace.
    EXPECT_EQ(harness.log, (QStringList{u"coordinator1 start"_s, u"send captureGuidance Coordinator watching"_s}));
    EXPECT_EQ(harness.centre->liveSessions().size(), 1);
}

// Follows the counter through one session: 1 after the start, 2 after a turn, still 2 after a
// frame, 3 after the end, and still 3 after a repeated end. Frames arrive too often and change
// nothing in the list, so they must not cause a notice.
TEST(FieldSessions, theCardIsToldOfEveryStartEndAndTurn)
{
    FieldSessionHarness harness;
    QObject card;
    int told = 0;
    harness.centre->observeLiveSessions(&card, [&] { ++told; });
    harness.start(FieldSessionHarness::record({}));
    EXPECT_EQ(told, 1);
    harness.parts->coordinators.first()->takeTurn();
    EXPECT_EQ(told, 2);
    // The new turn count is read back through the centre, which takes it from the coordinator.
    EXPECT_EQ(harness.centre->liveSessions().first().turns, 1);
    harness.frame(kSession, 1, "frame");
    EXPECT_EQ(told, 2);
    harness.phoneEnd(kSession);
    EXPECT_EQ(told, 3);
    harness.phoneEnd(kSession);
    EXPECT_EQ(told, 3);
}

// For each of the three names, the value is tried as empty, as blank and as missing, nine refusals
// in all. Blank text counts as not stored, so a setting wiped to spaces leads to the local media
// server rather than a LiveKit attempt that can't succeed.
TEST(FieldSessions, thisComputersPartsMakeALiveKitIngressOnlyWithAllThreeCredentialsStored)
{
    const ManualClock clock;
    QTemporaryDir folder;
    const UserDefaults defaults(folder.filePath(u"defaults.ini"_s));
    const auto vault = std::make_shared<RecordingCredentialVault>();
    FieldSessionParts parts(FieldSessionParts::Deps{.clock = clock, .defaults = defaults, .vault = vault});
    const QMap<QString, QString> stored{{u"LIVEKIT_URL"_s, u"wss://demo.livekit.cloud"_s},
                                        {u"LIVEKIT_API_KEY"_s, u"key"_s},
                                        {u"LIVEKIT_API_SECRET"_s, u"secret"_s}};
    vault->keys = stored;
    // The full set is checked first; without this the refusals below could pass for some unrelated
    // reason.
    EXPECT_TRUE(runWithin(parts.makeLiveKitIngress()));
    for (const QString& name : stored.keys()) {
        SCOPED_TRACE(name.toStdString());
        for (const QString& value : {QString(), u"  "_s}) {
            // All three are put back before one is spoiled, so each refusal has a single cause.
            // The loop runs over the stored copy, which stays unchanged while the vault's map is
            // edited.
            vault->keys = stored;
            vault->keys.insert(name, value);
            EXPECT_FALSE(runWithin(parts.makeLiveKitIngress()));
        }
        vault->keys = stored;
        vault->keys.remove(name);
        EXPECT_FALSE(runWithin(parts.makeLiveKitIngress()));
    }
    // Without a vault nothing is read.
    FieldSessionParts without(FieldSessionParts::Deps{.clock = clock, .defaults = defaults});
    // A missing vault counts the same as missing credentials: the answer is a null ingress, not an
    // error.
    EXPECT_FALSE(runWithin(without.makeLiveKitIngress()));
}

} // namespace
} // namespace quillmar::runtime::tests
