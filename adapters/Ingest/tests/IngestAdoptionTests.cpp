#include "adapters/Ingest/ExternalRuntimeGateway.h"

#include "adapters/Ingest/tests/IngestGatewayFixture.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::ingest;
using namespace quillmar::ingest::fixture;

namespace {

using Adopted = ExternalRuntimeGateway::AdoptedSession;

class IngestAdoption : public IngestGatewayTest {
protected:
    QList<IngestServerFrame> channel;

    Adopted adopt(const QString& name)
    {
        auto result = gateway->adoptWorker(name, testManifest(),
                                           [this](const IngestServerFrame& frame) { channel.append(frame); });
        EXPECT_TRUE(std::holds_alternative<Adopted>(result));
        return std::get<Adopted>(result);
    }

    static IngestClientFrame idleEvent(const WorkerID& workerID)
    {
        return IngestClientFrame{
            IngestClientFrame::Event{workerID, IngestEventBody{WorkerEventKind::idle(), std::nullopt, std::nullopt}}};
    }

    static std::optional<IngestServerFrame::Error> errorOf(const std::optional<IngestServerFrame>& answer)
    {
        if (!answer)
            return std::nullopt;
        if (const auto* error = std::get_if<IngestServerFrame::Error>(&answer->value))
            return *error;
        return std::nullopt;
    }
};

const IngestServerFrame::Error kNotOwned{QStringLiteral("unknownWorker"),
                                         QStringLiteral("Frame targets a worker this adopted session does not own.")};

TEST_F(IngestAdoption, AdoptionRegistersThroughTheChannelAndFramesReachTheHandle)
{
    const Adopted adopted = adopt(QStringLiteral("relay-box"));
    ASSERT_EQ(channel.size(), 1);
    EXPECT_EQ(channel[0], (IngestServerFrame{IngestServerFrame::Registered{adopted.workerID, adopted.sessionToken, 3}}));
    EXPECT_EQ(adopted.sessionToken.size(), 48);
    EXPECT_EQ(adopted.workerName, u"relay-box");
    const auto handle = handleOf(adopted.workerID);
    ASSERT_TRUE(handle);

    EXPECT_EQ(gateway->ingestAdoptedFrame(idleEvent(adopted.workerID), adopted), std::nullopt);
    EXPECT_EQ(drain(*handle->events()).size(), 1);

    QCoro::waitFor(handle->sendPrompt(QStringLiteral("go")));
    ASSERT_EQ(channel.size(), 2);
    EXPECT_EQ(channel[1], (IngestServerFrame{IngestServerFrame::Prompt{adopted.workerID, QStringLiteral("go")}}));
}

TEST_F(IngestAdoption, FramesAreAnsweredByWhatTheReceiptOwns)
{
    const Adopted adopted = adopt(QStringLiteral("relay-box"));
    Adopted wrongToken = adopted;
    wrongToken.sessionToken = QString(48, QLatin1Char('0'));
    const WorkerID other = WorkerID::random();

    struct Case {
        const char* name;
        IngestClientFrame frame;
        Adopted receipt;
        std::optional<IngestServerFrame> answer;
    };
    const auto error = [](const QString& code, const QString& message) {
        return std::optional<IngestServerFrame>(IngestServerFrame{IngestServerFrame::Error{code, message}});
    };
    const Case cases[] = {
        {"register", IngestClientFrame{IngestClientFrame::Register{QStringLiteral("x"), testManifest()}}, adopted,
         error(QStringLiteral("malformedFrame"), QStringLiteral("This adopted session already registered a worker."))},
        {"ping for an unknown receipt", IngestClientFrame{IngestClientFrame::Ping{}}, wrongToken,
         IngestServerFrame{IngestServerFrame::Pong{}}},
        {"event with a wrong token", idleEvent(adopted.workerID), wrongToken, IngestServerFrame{kNotOwned}},
        {"event for another worker", idleEvent(other), adopted, IngestServerFrame{kNotOwned}},
        {"authorityPinned", IngestClientFrame{IngestClientFrame::AuthorityPinned{adopted.workerID, QUuid::createUuid()}},
         adopted, error(QStringLiteral("malformedFrame"), QStringLiteral("No handover is outstanding for this worker."))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gateway->ingestAdoptedFrame(c.frame, c.receipt), c.answer);
    }
    EXPECT_EQ(handleOf(adopted.workerID)->events()->waiting(), 0u);

    // A wrong-token release is ignored; the right one ends the session.
    gateway->releaseAdoptedSession(wrongToken);
    EXPECT_TRUE(gateway->isLive(adopted.workerID));
    gateway->releaseAdoptedSession(adopted);
    EXPECT_FALSE(gateway->isLive(adopted.workerID));
    EXPECT_EQ(gateway->ingestAdoptedFrame(idleEvent(adopted.workerID), adopted), IngestServerFrame{kNotOwned});
    EXPECT_EQ(gateway->ingestAdoptedFrame(IngestClientFrame{IngestClientFrame::Ping{}}, adopted),
              IngestServerFrame{IngestServerFrame::Pong{}});
    gateway->releaseAdoptedSession(adopted);
}

TEST_F(IngestAdoption, ReleaseRejectsWaitingApprovalsThroughTheChannel)
{
    const Adopted adopted = adopt(QStringLiteral("relay-box"));
    const QUuid requestID = QUuid::createUuid();
    EXPECT_EQ(gateway->ingestAdoptedFrame(IngestClientFrame{IngestClientFrame::RequestApproval{
                                              adopted.workerID, requestID, QStringLiteral("Run"), QStringLiteral("make"),
                                              RiskLevel::caution, std::nullopt}},
                                          adopted),
              std::nullopt);
    ASSERT_EQ(approvals.size(), 1);
    gateway->releaseAdoptedSession(adopted);
    ASSERT_EQ(channel.size(), 2);
    const auto* decision = std::get_if<IngestServerFrame::Decision>(&channel[1].value);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->requestID, requestID);
    EXPECT_EQ(decision->verdict, ApprovalDecision::Verdict::reject);
}

TEST_F(IngestAdoption, RefusedAdoptionsFollowTheRegistrationRules)
{
    struct Case {
        const char* name;
        QString workerName;
        qint64 sdkVersion;
        QString code;
    };
    const Case cases[] = {
        {"newer SDK", QStringLiteral("box"), 4, QStringLiteral("sdkVersionUnsupported")},
        {"control character", QStringLiteral("box\nforged"), 3, QStringLiteral("malformedFrame")},
        {"129 characters", QString(129, QLatin1Char('n')), 3, QStringLiteral("malformedFrame")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool called = false;
        auto result = gateway->adoptWorker(c.workerName, testManifest(c.sdkVersion),
                                           [&](const IngestServerFrame&) { called = true; });
        const auto* failure = std::get_if<ExternalRuntimeGateway::AdoptionFailure>(&result);
        ASSERT_TRUE(failure);
        const auto* error = std::get_if<IngestServerFrame::Error>(&failure->frame.value);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code);
        EXPECT_FALSE(called);
    }
    EXPECT_TRUE(registered.isEmpty());
}

TEST_F(IngestAdoption, AdoptingAKnownWorkerAgainEndsItsEarlierSession)
{
    const WorkerID workerID = WorkerID::random();
    known.insert(QStringLiteral("relay-box"), workerID);
    const Adopted first = adopt(QStringLiteral("relay-box"));
    const auto firstHandle = handleOf(workerID);
    const Adopted second = adopt(QStringLiteral("relay-box"));
    EXPECT_EQ(first.workerID, workerID);
    EXPECT_EQ(second.workerID, workerID);
    EXPECT_NE(first.sessionToken, second.sessionToken);
    EXPECT_EQ(gateway->ingestAdoptedFrame(idleEvent(workerID), first), IngestServerFrame{kNotOwned});
    EXPECT_EQ(gateway->ingestAdoptedFrame(idleEvent(workerID), second), std::nullopt);
    EXPECT_TRUE(firstHandle->events()->isFinished());
}

} // namespace
