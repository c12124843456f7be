// The router of the phone's spoken requests: over a recording registry and forward operation,
// and as the composed runtime answers once start-up step 13 made it.

#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Messaging/VoiceRouter.h"

#include "HubFixture.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "models/Coding/Uuid.h"

#include "QtPrinters.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

Worker named(const QString& name, const QString& wakeName, WorkerStatus status = WorkerStatus::idle)
{
    Worker worker = makeWorker(name);
    worker.wakeName = wakeName;
    worker.status = status;
    return worker;
}

VoiceRequest request(const QString& transcript, std::optional<WorkerID> target, std::optional<QString> wakeName)
{
    return VoiceRequest{randomUuid(), transcript, std::move(target), std::move(wakeName)};
}

// The registry's workers and the forward's calls, counted.
struct Recording {
    // No value stands for a registry that is not open yet, which differs from an open registry
    // with an empty list.
    std::optional<QList<Worker>> workers;
    int snapshots = 0;
    QList<std::pair<WorkerID, QString>> forwarded;
    // Read when a forward runs, so a test can change it between two requests to the same router.
    std::optional<QString> answer = u"On it"_s;
    int classified = 0;

    // The router's lambdas hold `this`, so the recording must outlive each router made here, and
    // routers made from one recording add to the same counters. With `withForward` false the
    // forward is an empty function.
    VoiceRouter router(bool withForward = true)
    {
        VoiceRouter::Forward forward;
        if (withForward) {
            forward = [this](WorkerID worker, QString text) -> QCoro::Task<std::optional<QString>> {
                forwarded.append({worker, text});
                co_return answer;
            };
        }
        return VoiceRouter(
            [this] {
                ++snapshots;
                return workers;
            },
            [this](const QString& transcript) {
                // Counts the call and then asks the real rule-based classifier, so the tests see
                // its true routing.
                ++classified;
                return voice::VoiceRouteClassifier::ruleBased()(transcript);
            },
            std::move(forward));
    }
};

TEST(VoiceRouter, FindsTheWorkerByIdThenWakeNameThenName)
{
    // `rover` and `bot` have names that differ only in case. The query "Build Bot" is nobody's
    // wake name, so it goes on to the names, where the row expects `rover`, the first listed.
    const Worker rover = named(u"Build Bot"_s, u"rover"_s);
    const Worker bot = named(u"build bot"_s, u"zedaz"_s);
    const Worker scout = named(u"Scout"_s, u"scout"_s);
    const QList<Worker> workers{rover, bot, scout};
    const struct {
        const char* name;
        std::optional<WorkerID> target;
        std::optional<QString> wakeName;
        std::optional<WorkerID> found;
    } cases[] = {
        {"by id", scout.id, u"rover"_s, scout.id},
        {"an unknown id falls back to the wake name", WorkerID::random(), u"rover"_s, rover.id},
        {"an unknown id without a wake name", WorkerID::random(), std::nullopt, std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"a wake name of blanks", std::nullopt, u" \t\n "_s, std::nullopt},
        {"case and diacritics fold", std::nullopt, u" R\u00D6VER "_s, rover.id},
        {"a name after no wake name", std::nullopt, u"Build Bot"_s, rover.id},
        {"no match", std::nullopt, u"nobody"_s, std::nullopt},
        {"no prefixes", std::nullopt, u"sco"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Worker> found = VoiceRouter::findWorker(request(u"status"_s, c.target, c.wakeName), workers);
        // Workers are compared by id alone, with no worker found turned into an empty optional, so
        // one comparison covers both outcomes.
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.found) << c.name;
    }
}

TEST(VoiceRouter, AnswersStatusItselfAndHandsTheRestToTheAgent)
{
    Recording recording;
    const Worker scout = named(u"Scout"_s, u"scout"_s, WorkerStatus::waitingApproval);
    recording.workers = QList<Worker>{scout};
    const VoiceRouter router = recording.router();

    const VoiceRequest status = request(u"Scout, how's it going?"_s, std::nullopt, u"Scout"_s);
    EXPECT_EQ(runWithin(router.route(status)), (VoiceReply{status.id, scout.id, u"Scout is waitingApproval."_s}));
    // The status answer came from the registry's worker alone; the agent was not asked.
    EXPECT_TRUE(recording.forwarded.isEmpty());

    const VoiceRequest ask = request(u"Scout, run the tests"_s, scout.id, std::nullopt);
    EXPECT_EQ(runWithin(router.route(ask)), (VoiceReply{ask.id, scout.id, u"On it"_s}));
    ASSERT_EQ(recording.forwarded.size(), 1);
    // The agent gets the transcript whole, with the leading "Scout," still in it.
    EXPECT_EQ(recording.forwarded[0], std::pair(scout.id, ask.transcript));

    recording.answer = std::nullopt;
    EXPECT_EQ(runWithin(router.route(ask)).text, u"Scout isn't able to answer right now."_s);
    // A router with no forward must give the same words as a forward that answers nothing, so the
    // person asking hears one reply for both.
    const VoiceRouter withoutForward = recording.router(false);
    EXPECT_EQ(runWithin(withoutForward.route(ask)), (VoiceReply{ask.id, scout.id, u"Scout isn't able to answer right now."_s}));
    // Four requests were routed: the status once and the ask three times, the last over the second
    // router. Each one takes one snapshot and is classified once.
    EXPECT_EQ(recording.classified, 4);
    EXPECT_EQ(recording.snapshots, 4);
}

TEST(VoiceRouter, NoWorkerFoundIsAnsweredWithAFreshIdAndNothingClassified)
{
    Recording recording;
    const Worker scout = named(u"Scout"_s, u"scout"_s);
    const VoiceRouter router = recording.router();
    RuntimeLogCapture log;

    // The registry not open yet, then a name nobody has.
    const VoiceRequest early = request(u"Scout, status"_s, std::nullopt, u"scout"_s);
    const VoiceReply first = runWithin(router.route(early));
    // The router takes its snapshot anew for each request, so workers set after it was built are
    // seen by the second one.
    recording.workers = QList<Worker>{scout};
    const VoiceRequest nobody = request(u"Nobody, secret plans"_s, std::nullopt, u"Nobody"_s);
    const VoiceReply second = runWithin(router.route(nobody));

    EXPECT_EQ(first.requestID, early.id);
    EXPECT_EQ(second.requestID, nobody.id);
    EXPECT_EQ(first.text, VoiceRouter::kNotFound);
    EXPECT_EQ(second.text, u"I couldn't find that worker."_s);
    // A reply needs a worker id even when no worker was found. It must not be that of a real
    // worker, nor the same one twice, or the reply could be taken for some worker's answer.
    EXPECT_NE(first.workerID, scout.id);
    EXPECT_NE(second.workerID, scout.id);
    EXPECT_NE(first.workerID, second.workerID);
    EXPECT_EQ(recording.classified, 0);
    EXPECT_TRUE(recording.forwarded.isEmpty());
    // The log names the request and its route, never the words or the name.
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[1], u"info voice: request "_s + uuidText(nobody.id) + u" routed nowhere (no such worker)"_s);
    for (const QString& line : log.lines) {
        EXPECT_FALSE(line.contains(u"secret"_s) || line.contains(u"Nobody"_s)) << line.toStdString();
    }
}

TEST(VoiceRouter, OverlappingRequestsAreEachAnsweredOnce)
{
    const Worker slow = named(u"Slow"_s, u"slow"_s);
    const Worker quick = named(u"Quick"_s, u"quick"_s);
    QStringList finished;
    const VoiceRouter router(
        [&] { return std::optional(QList<Worker>{slow, quick}); }, voice::VoiceRouteClassifier::ruleBased(),
        [&](WorkerID worker, QString text) -> QCoro::Task<std::optional<QString>> {
            // The first request takes 300 ms and the second 1 ms, so they finish in reverse order
            // unless the router makes one wait for the other.
            co_await QCoro::sleepFor(worker == slow.id ? std::chrono::milliseconds(300) : std::chrono::milliseconds(1));
            finished.append(text);
            co_return u"done: "_s + text;
        });
    const VoiceRequest first = request(u"slow, first"_s, slow.id, std::nullopt);
    const VoiceRequest second = request(u"quick, second"_s, quick.id, std::nullopt);
    QList<VoiceReply> replies;
    // `asked` is taken by value, so the coroutine's frame keeps its own copy while it is
    // suspended.
    auto collect = [&](VoiceRequest asked) -> QCoro::Task<void> { replies.append(co_await router.route(std::move(asked))); };

    auto both = [&]() -> QCoro::Task<void> {
        // Both tasks are started before either is awaited, as a QCoro task runs at once up to its
        // first suspension. Awaiting the first before making the second would run them in turn,
        // and the overlap would be gone.
        auto a = collect(first);
        auto b = collect(second);
        co_await a;
        co_await b;
    };
    runWithin(both());

    EXPECT_EQ(finished, (QStringList{u"quick, second"_s, u"slow, first"_s}));
    ASSERT_EQ(replies.size(), 2);
    // Replies land in the order of finishing, so the quick one comes first. Comparing ids as well
    // as text shows that neither reply was mixed up with the other request.
    EXPECT_EQ(replies[0], (VoiceReply{second.id, quick.id, u"done: quick, second"_s}));
    EXPECT_EQ(replies[1], (VoiceReply{first.id, slow.id, u"done: slow, first"_s}));
}

class ComposedVoiceRouterTest : public ::testing::Test, protected HubFixture {};

TEST_F(ComposedVoiceRouterTest, TheMessagingServiceAnswersOnceStepThirteenMadeTheRouter)
{
    const Worker zedaz = named(u"Zedaz"_s, u"zedaz"_s, WorkerStatus::working);
    const VoiceRequest status = request(u"Zedaz, what's your status?"_s, std::nullopt, u"Zedaz"_s);

    // Before step 13 there is no router and no reply.
    EXPECT_EQ(runWithin(runtime->messaging().route(status)), std::nullopt);

    // Made while the registry is still closed, on purpose: the same router must find the worker
    // after `openStores`, without being made again.
    runtime->messaging().createVoiceRouter();
    // The registry not open yet: no worker can be found.
    EXPECT_EQ(runWithin(runtime->messaging().route(status))->text, VoiceRouter::kNotFound);

    openStores();
    registry->upsertWorker(zedaz);
    // The same request that was answered with `kNotFound` now finds the worker, by the wake name
    // "Zedaz" folded to "zedaz".
    EXPECT_EQ(runWithin(runtime->messaging().route(status)), (VoiceReply{status.id, zedaz.id, u"Zedaz is working."_s}));
    // No attached agent: the forward answers nothing.
    const VoiceRequest ask = request(u"Zedaz, say hello"_s, zedaz.id, std::nullopt);
    EXPECT_EQ(runWithin(runtime->messaging().route(ask))->text, u"Zedaz isn't able to answer right now."_s);
}

} // namespace
} // namespace quillmar::runtime::tests
