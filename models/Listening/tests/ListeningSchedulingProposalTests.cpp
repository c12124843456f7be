/*
 * Checks how a scheduling proposal is pulled out of free text, decoded, written back as JSON and
 * turned into schedules. The tests follow that path: prose is cut into brace-balanced candidates,
 * the first one that decodes becomes the proposal, and its changes are resolved against a calendar
 * and a current time. They share one fixed moment in Berlin and two task ids, so every expected
 * date can be worked out by hand.
 */
#include "models/Listening/SchedulingProposal.h"

#include "models/Listening/tests/ListeningFixtures.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace quillmar;
using quillmar::fixtures::kUS;

namespace {

const Calendar kBerlin(QTimeZone(QByteArrayLiteral("Europe/Berlin")));
// Relative phrases count from here, so "tomorrow" is 11 June 2026 in Berlin.
const Date kNow = *kBerlin.date(2026, 6, 10, 10, 0);
// This id holds letters, so it also shows that upper and lower case name the same task; the other
// id is digits only.
const WorkTaskID kTask(*parseUuid(u"77777777-8888-4999-8aaa-bbbbbbbbbbbb"));
const WorkTaskID kOther(*parseUuid(u"11111111-2222-4333-8444-555555555555"));

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

SchedulingProposal::Change change(std::optional<QString> when, std::optional<Date> at, bool clear)
{
    return SchedulingProposal::Change{kTask, std::move(when), at, clear, std::nullopt};
}

} // namespace

TEST(SchedulingProposal, CandidatesAreTopLevelBalancedObjects)
{
    // Braces count only outside strings, and a quote opens a string even in the prose. In the 27"
    // case the string runs to the quote after the brace, and the quote after the a opens another
    // that swallows the closing brace, so nothing is found. An escaped quote does not end a
    // string, but the one after a doubled backslash does. A closing brace with nothing open is
    // skipped. An outer object that never closes yields nothing, not even its complete inner
    // object.
    const std::pair<const char*, QStringList> cases[] = {
        {"", {}},
        {"no braces at all", {}},
        {R"(Here: {"a":1} and then {"b":{"c":2}} done)", {u8(R"({"a":1})"), u8(R"({"b":{"c":2}})")}},
        {R"({not json} {"changes":[]})", {u8("{not json}"), u8(R"({"changes":[]})")}},
        {R"({"reason":"a } inside"})", {u8(R"({"reason":"a } inside"})")}},
        {R"({"reason":"say \"}\" and \\"} tail)", {u8(R"({"reason":"say \"}\" and \\"})")}},
        {R"(a 27" screen {"a":1})", {}},
        {R"("quoted" prose {"a":1})", {u8(R"({"a":1})")}},
        {R"(}} stray {"a":1})", {u8(R"({"a":1})")}},
        {R"({"a":{"b":1})", {}},
        {R"({"a":1} {"b":)", {u8(R"({"a":1})")}},
        {"{\"k\":\"\xC3\xA9\"}\r\n{\"e\":\"\xF0\x9F\x99\x82\"}", {u8("{\"k\":\"\xC3\xA9\"}"), u8("{\"e\":\"\xF0\x9F\x99\x82\"}")}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SchedulingProposal::jsonObjectCandidates(u8(text)), expected) << text;
}

TEST(SchedulingProposal, ParseTakesTheFirstObjectThatDecodes)
{
    // The braces inside the reason must not end the object, and the upper-case tail of the id must
    // still equal kTask.
    const QString prose = u8(R"(I suggest moving the report.
{"changes":[{"taskID":"77777777-8888-4999-8AAA-BBBBBBBBBBBB","when":"tomorrow at 3pm","reason":"after {review}"}],
 "note":"ok?"})");
    const std::optional<SchedulingProposal> proposal = SchedulingProposal::parse(prose);
    ASSERT_TRUE(proposal);
    ASSERT_EQ(proposal->changes.size(), 1);
    EXPECT_EQ(proposal->changes.first(),
              (SchedulingProposal::Change{kTask, u8("tomorrow at 3pm"), std::nullopt, false, u8("after {review}")}));
    EXPECT_EQ(proposal->note, u8("ok?"));

    // {oops} is balanced but is not JSON, so the search moves on; it stops at "second" and leaves
    // "third" unread.
    const std::optional<SchedulingProposal> second =
        SchedulingProposal::parse(u8(R"({oops} then {"note":"second"} and {"note":"third"})"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->note, u8("second"));

    EXPECT_EQ(SchedulingProposal::parse(u8(R"(Say 5" then {"note":"hidden"})")), std::nullopt);
    EXPECT_EQ(SchedulingProposal::parse(u8("no object [1,2]")), std::nullopt);

    // Unknown members are ignored and the known ones are optional, so this object is a proposal
    // without changes, which is not the same as finding no proposal.
    const std::optional<SchedulingProposal> empty = SchedulingProposal::parse(u8(R"(Nothing to change: {"other":1})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, SchedulingProposal{});
    EXPECT_EQ(encodeJson(*empty), QByteArrayLiteral(R"({"changes":[]})"));
}

TEST(SchedulingProposal, LenientMembers)
{
    const auto parsed = [](const char* json) { return *SchedulingProposal::parse(u8(json)); };
    // value(0) gives a default change for an empty list, so a wrong count is reported without
    // reading past the end.
    const auto only = [&](const char* changeJson) {
        const SchedulingProposal p = parsed((std::string(R"({"changes":[)") + changeJson + "]}").c_str());
        EXPECT_EQ(p.changes.size(), 1) << changeJson;
        return p.changes.value(0);
    };
    const char* task = R"("taskID":"77777777-8888-4999-8aaa-bbbbbbbbbbbb")";
    const auto with = [&](const char* members) { return only((std::string("{") + task + "," + members + "}").c_str()); };

    EXPECT_EQ(with(R"("clear":"yes")").clear, false);
    EXPECT_EQ(with(R"("clear":true)").clear, true);
    EXPECT_EQ(with(R"("clear":null)").clear, false);
    EXPECT_EQ(with(R"("at":"2026-12-03T10:00:00")").at, std::nullopt) << "no zone designator";
    EXPECT_EQ(with(R"("at":"2026-12-03T10:00:00.500Z")").at, std::nullopt) << "fractional seconds";
    EXPECT_EQ(with(R"("at":1234)").at, std::nullopt);
    // The offset is applied: 10:00 at +01:00 is 09:00 UTC.
    EXPECT_EQ(with(R"("at":"2026-12-03T10:00:00+01:00")").at,
              Date::fromDateTime(QDateTime(QDate(2026, 12, 3), QTime(9, 0), QTimeZone::utc())));
    // A member of the wrong type reads as absent and does not cost the change its other members.
    EXPECT_EQ(with(R"("when":7,"reason":["x"])"), (SchedulingProposal::Change{kTask, {}, {}, false, {}}));

    // The task id is the exception to the leniency: one that is missing or unreadable empties the
    // whole list, while the proposal itself still decodes.
    EXPECT_TRUE(parsed(R"({"changes":[{"taskID":"77777777-8888-4999-8aaa-bbbbbbbbbbbb"},
                                      {"when":"tomorrow"},
                                      {"taskID":"11111111-2222-4333-8444-555555555555"}]})")
                    .changes.isEmpty())
        << "one change without a task leaves no changes";
    EXPECT_TRUE(parsed(R"({"changes":[{"taskID":"task-1"}]})").changes.isEmpty());
    EXPECT_TRUE(parsed(R"({"changes":"all of them","note":3})").changes.isEmpty());
    EXPECT_EQ(parsed(R"({"note":3})").note, std::nullopt);

    // Decoded directly, the same faults are errors: an array is no proposal, and a change must
    // have its task.
    EXPECT_THROW((void)fromJson<SchedulingProposal>(QJsonArray{}), DecodingError);
    EXPECT_THROW((void)fromJson<SchedulingProposal::Change>(QJsonObject{}), DecodingError);
}

TEST(SchedulingProposal, EncodesPresentMembersOnly)
{
    SchedulingProposal proposal{{change(u8("daily at 7"), std::nullopt, false),
                                 SchedulingProposal::Change{kOther, std::nullopt, Date::fromUnixSeconds(1'800'000'000),
                                                            true, u8("done")}},
                                u8("two changes")};
    // QJsonObject keeps its keys sorted, which fixes the order in the expected text. The clear
    // flag is written even when false; unset members are left out. The form in whole seconds
    // matters for the round trip below, because reading drops a time with fractional seconds.
    const QByteArray text = encodeJson(proposal, DateForm::iso8601Seconds);
    EXPECT_EQ(text, QByteArrayLiteral(R"({"changes":[{"clear":false,"taskID":"77777777-8888-4999-8AAA-BBBBBBBBBBBB",)"
                                      R"("when":"daily at 7"},{"at":"2027-01-15T08:00:00Z","clear":true,"reason":"done",)"
                                      R"("taskID":"11111111-2222-4333-8444-555555555555"}],"note":"two changes"})"));
    EXPECT_EQ(SchedulingProposal::parse(u8("Proposal: ") + QString::fromUtf8(text)), proposal);
    EXPECT_EQ(proposal.changes.first().id(), kTask);
}

TEST(SchedulingProposal, ResolutionOrderIsClearThenAtThenWhen)
{
    const Date exact = *kBerlin.date(2026, 7, 1, 8, 0);
    TaskSchedule atExact;
    atExact.at = exact;
    atExact.timeZoneID = u8("Europe/Berlin");
    TaskSchedule tomorrow;
    tomorrow.at = kBerlin.date(2026, 6, 11, 15, 0);
    tomorrow.timeZoneID = u8("Europe/Berlin");
    TaskSchedule daily;
    daily.recurrence = ScheduleSpec::daily(7, 0);
    daily.timeZoneID = u8("Europe/Berlin");

    using Resolution = SchedulingProposal::Resolution;
    // The first three rows remove one winner at a time: clear beats at, and at beats when. A
    // Resolution holding no schedule means the task's schedule is to be cleared, whereas no
    // Resolution at all means the change could not be understood.
    const std::pair<SchedulingProposal::Change, std::optional<Resolution>> cases[] = {
        {change(u8("tomorrow at 3pm"), exact, true), Resolution{kTask, std::nullopt}},
        {change(u8("tomorrow at 3pm"), exact, false), Resolution{kTask, atExact}},
        {change(u8("tomorrow at 3pm"), std::nullopt, false), Resolution{kTask, tomorrow}},
        {change(u8("every day at 7"), std::nullopt, false), Resolution{kTask, daily}},
        {change(u8("whenever suits"), std::nullopt, false), std::nullopt},
        {change(std::nullopt, std::nullopt, false), std::nullopt},
    };
    SchedulingProposal proposal;
    QList<Resolution> expected;
    for (const auto& [c, resolution] : cases) {
        // The calendar comes before the time here, but after it in resolved() below.
        EXPECT_EQ(c.resolvedSchedule(kBerlin, kNow, kUS), resolution);
        proposal.changes.append(c);
        if (resolution)
            expected.append(*resolution);
    }
    EXPECT_EQ(proposal.resolved(kNow, kBerlin, kUS), expected) << "unresolved changes are left out, order kept";
}

TEST(SchedulingProposal, LongProseIsScannedOnce)
{
    // Deep nesting that never closes, then a long string that never ends: no candidate.
    EXPECT_EQ(SchedulingProposal::jsonObjectCandidates(QString(u'{').repeated(50'000)), QStringList{});
    EXPECT_EQ(SchedulingProposal::parse(u8("{\"") + QString(u'x').repeated(50'000)), std::nullopt);
    // Many invalid objects before the one that decodes.
    const QString text = u8("{x} ").repeated(5'000) + u8(R"({"note":"found"})");
    EXPECT_EQ(SchedulingProposal::parse(text)->note, u8("found"));
    // Nesting deeper than the JSON reader takes is passed over, not a crash.
    const QString deep = QString(u'[').repeated(5'000);
    // The brackets and braces all balance, so it is the depth alone that makes this object
    // unreadable.
    EXPECT_EQ(SchedulingProposal::parse(u8(R"({"a":)") + deep + QString(u']').repeated(5'000) + u8("}")), std::nullopt);
}
