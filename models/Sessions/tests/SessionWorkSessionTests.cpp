/*
 * Pins how a work session is read from JSON, which members tolerate bad input, and how its worker
 * list and dates change. A helper builds the JSON text from two required members plus extras, and
 * the tests decode it and compare fields or the exact bytes written back. The last test goes on
 * from a decoded session, changing it step by step, so its checks depend on the order of the calls
 * before them.
 */
#include "models/Sessions/WorkSession.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

const QString kSessionTestID = QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
const QString kSessionTestOwner = QStringLiteral("6BA7B811-9DAD-11D1-80B4-00C04FD430C8");

// Takes bare members without braces. The comma is added only when there is something to follow it,
// because a trailing comma is not valid JSON.
QByteArray sessionJson(const char* extraMembers = "")
{
    QByteArray json = "{\"id\":\"" + kSessionTestID.toLatin1() + "\",\"owner\":\"" + kSessionTestOwner.toLatin1() + "\"";
    if (*extraMembers)
        json += QByteArray(",") + extraMembers;
    return json + "}";
}

} // namespace

TEST(SessionWorkSession, MinimalObjectTakesDefaultsAndWritesThemBack)
{
    const auto session = decodeJson<WorkSession>(sessionJson());
    EXPECT_EQ(session.id.description(), kSessionTestID);
    EXPECT_EQ(session.name, QString());
    EXPECT_EQ(session.createdAt, Date::fromUnixSeconds(0));
    EXPECT_EQ(session.updatedAt, Date::fromUnixSeconds(0));
    EXPECT_EQ(session.status, WorkSessionStatus::active);
    EXPECT_FALSE(session.solutionID || session.plannedSteps || session.metadata);
    EXPECT_TRUE(session.workerIDs.isEmpty() && session.variables.isEmpty() && session.tags.isEmpty());

    // Compares the exact bytes: keys sorted, no spaces, dates in UTC with three decimals. Defaults
    // such as the empty lists are written, while solutionID, plannedSteps and metadata are left
    // out because they are unset.
    EXPECT_EQ(encodeJson(session),
              QByteArray("{\"createdAt\":\"1970-01-01T00:00:00.000Z\",\"id\":\"") + kSessionTestID.toLatin1()
                  + "\",\"name\":\"\",\"owner\":\"" + kSessionTestOwner.toLatin1()
                  + "\",\"status\":\"active\",\"tags\":[],\"updatedAt\":\"1970-01-01T00:00:00.000Z\",\"variables\":{},"
                    "\"workerIDs\":[]}");
}

TEST(SessionWorkSession, TolerantAndStrictMembers)
{
    struct Case {
        const char* members;
        std::optional<WorkSessionStatus> status; // none: decoding fails
    };
    // Only the status forgives a wrong value, and only when it is text: "closed" reads as active,
    // but the number 3 fails. Null counts as absent for the members tried here, unknown members
    // are ignored, and a wrong type or a malformed list entry fails the whole session.
    const Case cases[] = {
        {R"("status":"paused")", WorkSessionStatus::paused},
        {R"("status":"Paused")", WorkSessionStatus::active},
        {R"("status":"closed")", WorkSessionStatus::active},
        {R"("status":null)", WorkSessionStatus::active},
        {R"("status":3)", std::nullopt},
        {R"("name":null,"tags":null,"solutionID":null)", WorkSessionStatus::active},
        {R"("tags":"a")", std::nullopt},
        {R"("workerIDs":["nope"])", std::nullopt},
        {R"("plannedSteps":[{"id":"x"}])", std::nullopt},
        {R"("createdAt":12)", std::nullopt},
        {R"("unknown":{"deep":[1]})", WorkSessionStatus::active},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        if (c.status) {
            EXPECT_EQ(decodeJson<WorkSession>(sessionJson(c.members)).status, *c.status);
        } else {
            EXPECT_THROW((void)decodeJson<WorkSession>(sessionJson(c.members)), DecodingError);
        }
    }
    // The owner has no default, so an object with only an id fails.
    EXPECT_THROW((void)decodeJson<WorkSession>(R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})"), DecodingError);
    // The fallback to active lives in the session's decoding. The status type on its own refuses
    // the same text.
    EXPECT_THROW((void)decodeJson<WorkSessionStatus>("\"Paused\""), DecodingError);

    // A missing updatedAt follows createdAt; it is 1970 in the minimal object only because
    // createdAt is too.
    const auto dated = decodeJson<WorkSession>(sessionJson(R"("createdAt":"2024-05-01T10:00:00.000Z")"));
    EXPECT_EQ(dated.updatedAt, dated.createdAt);
}

TEST(SessionWorkSession, AbsentAndEmptyOptionalsStayApart)
{
    const auto empty = decodeJson<WorkSession>(sessionJson(R"("plannedSteps":[],"metadata":{})"));
    // An assertion that stops the test is needed here, since the next line dereferences the
    // optional.
    ASSERT_TRUE(empty.plannedSteps.has_value());
    EXPECT_TRUE(empty.plannedSteps->isEmpty());
    ASSERT_TRUE(empty.metadata.has_value());
    const QJsonObject written = toJson(empty).toObject();
    // Empty optionals are written as [] and {}, which lets a reader tell them from absent ones.
    EXPECT_EQ(written.value(u"plannedSteps"), QJsonValue(QJsonArray()));
    EXPECT_EQ(written.value(u"metadata"), QJsonValue(QJsonObject()));

    const auto absent = decodeJson<WorkSession>(sessionJson());
    // Equality must also see the difference between empty and absent.
    EXPECT_NE(empty, absent);

    // The creation time has whole milliseconds, .123, so the three decimals of the text form keep
    // it intact in the round trip below. The nullopt after it is the update time, which then takes
    // the creation time.
    WorkSession full = WorkSession::make(WorkSessionID::random(), QStringLiteral("Invoices"), DeviceID::random(),
                                         Date::fromUnixSeconds(1'700'000'000.123), std::nullopt, WorkSessionStatus::failed,
                                         QStringLiteral("sol"), {WorkerID::random()}, {{QStringLiteral("k"), QStringLiteral("v")}},
                                         {QStringLiteral("t")}, QList<SessionPlanStep>{{QStringLiteral("1"), QStringLiteral("one")}},
                                         StringMap{{QStringLiteral("resume.x"), QStringLiteral("y")}});
    EXPECT_EQ(full.updatedAt, full.createdAt);
    EXPECT_EQ(decodeJson<WorkSession>(encodeJson(full)), full);
}

TEST(SessionWorkSession, AttachDetachAndOpenness)
{
    WorkSession session = decodeJson<WorkSession>(sessionJson());
    const WorkerID worker = WorkerID::random();
    session.attachWorker(worker, Date::fromUnixSeconds(10));
    // Attaching the same worker again adds no second entry but still moves updatedAt from 10 to
    // 20.
    session.attachWorker(worker, Date::fromUnixSeconds(20));
    EXPECT_EQ(session.workerIDs, QList<WorkerID>{worker});
    EXPECT_EQ(session.updatedAt, Date::fromUnixSeconds(20));

    // Detaching a worker that is not in the list must change nothing, not even updatedAt; the copy
    // lets the whole session be compared.
    const WorkSession before = session;
    session.detachWorker(WorkerID::random(), Date::fromUnixSeconds(30));
    EXPECT_EQ(session, before);

    session.workerIDs.append(worker); // a decoded list may hold repeats
    // One call removes one entry: of the two equal ids, one is left.
    session.detachWorker(worker, Date::fromUnixSeconds(40));
    EXPECT_EQ(session.workerIDs, QList<WorkerID>{worker});
    EXPECT_EQ(session.updatedAt, Date::fromUnixSeconds(40));

    // Paused still counts as open; archived and failed do not.
    const std::pair<WorkSessionStatus, bool> openness[] = {
        {WorkSessionStatus::active, true},
        {WorkSessionStatus::paused, true},
        {WorkSessionStatus::archived, false},
        {WorkSessionStatus::failed, false},
    };
    for (const auto& [status, open] : openness) {
        session.status = status;
        // The status text is streamed so that a failure names the row.
        EXPECT_EQ(session.isOpen(), open) << rawValue(status).toStdString();
    }
}
