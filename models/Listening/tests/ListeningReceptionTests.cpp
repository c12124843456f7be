/*
 * Checks the settings of a reception desk and the record kept of a call. For the settings it
 * covers what keeps the desk from being ready, how loose input is tidied and which words open a
 * call; for the record, its length, its one-line summary and its JSON form. Two builders give
 * complete values, and the tests alter their own copies, so nothing carries over from one test to
 * the next. The dates come from fixed samples or a manual clock, which lets the JSON text be
 * compared character by character.
 */
#include "models/Listening/CallRecord.h"
#include "models/Listening/ReceptionBrief.h"

#include "models/Foundation/Clock.h"

#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// A complete brief with no problem to report. The values go in by position, and the first three
// are all strings, so reordering those fields would still compile but give each text another
// meaning.
ReceptionBrief deskBrief()
{
    return ReceptionBrief{q("Harbor Dental"), q("Harbor Dental, good morning."), q("Open 8 to 5."),
                          {q("prices"), q("staff")}, true, 5, q("alloy")};
}

// A call of 90 seconds with the desk's turn first and the caller's at index 1, which later lines
// rely on. It has no message, so its summary has to come from the caller's words.
CallRecord answeredCall()
{
    return CallRecord{sampleUuid(1),
                      sampleDate(),
                      sampleDate(90),
                      q("+1 555 0100"),
                      {CallRecord::Turn{CallRecord::Speaker::desk, q("Hello"), sampleDate(1)},
                       CallRecord::Turn{CallRecord::Speaker::caller, q("Call me back"), sampleDate(5)}},
                      std::nullopt,
                      CallRecord::Ending::hungUp,
                      false};
}

} // namespace

TEST(ReceptionBrief, Problems)
{
    ReceptionBrief brief = deskBrief();
    EXPECT_EQ(brief.problem(), std::nullopt);
    EXPECT_TRUE(brief.isReady());
    // White space alone counts as nothing written.
    brief.facts = q(" \n ");
    EXPECT_EQ(brief.problem(), q("Write down what it may tell a caller. With nothing to say it would make something up."));
    // Facts and identity are both blank now, and only the identity is reported: it is checked
    // first.
    brief.identity = q("\t");
    EXPECT_EQ(brief.problem(), q("Say who this desk answers for before it takes a call."));
    EXPECT_FALSE(brief.isReady());
}

TEST(ReceptionBrief, IdentityDisclosesTheAssistant)
{
    // The sentence is added only when the identity does not already say that no person answers;
    // upper case makes no difference, and "Robotics" shows that part of a longer word is enough.
    // One closing full stop is not doubled, while two stay as typed. An empty identity stays
    // empty.
    const std::pair<const char*, const char*> table[] = {
        {"", ""},
        {"Harbor Dental", "Harbor Dental. I'm an assistant, not a person."},
        {"Harbor Dental.", "Harbor Dental. I'm an assistant, not a person."},
        {"Harbor Dental..", "Harbor Dental.. I'm an assistant, not a person."},
        {"Harbor Virtual Desk", "Harbor Virtual Desk"},
        {"Northside Robotics", "Northside Robotics"},
        {"Harbor AI", "Harbor AI. I'm an assistant, not a person."},
        {"Harbor AI Desk", "Harbor AI Desk"},
        {"Dana's A.I. line", "Dana's A.I. line"},
        {"AUTOMATED attendant", "AUTOMATED attendant"},
        {"City Answering Service", "City Answering Service"},
        {"Dana's assistant", "Dana's assistant"},
    };
    for (const auto& [identity, expected] : table)
        EXPECT_EQ(ReceptionBrief::disclosingIdentity(q(identity)), q(expected)) << identity;
}

TEST(ReceptionBrief, NormalizedAndOpeningLine)
{
    ReceptionBrief typed{q("  Harbor Dental.\n"), q("  "), q(" Open 8 to 5.\n"), {q(" prices "), q("  "), q("staff"), q("prices")},
                         false, 0, q("  ")};
    // Returns a tidied copy and leaves `typed` as it was. Blank topics are dropped and the rest
    // trimmed, but the second "prices" stays, since repeats are not removed. A blank voice becomes
    // no voice.
    const ReceptionBrief clean = typed.normalized();
    EXPECT_EQ(clean, (ReceptionBrief{q("Harbor Dental. I'm an assistant, not a person."), QString(), q("Open 8 to 5."),
                                     {q("prices"), q("staff"), q("prices")}, false, 1, std::nullopt}));
    // Called on the untidied brief: the opening line trims and adds the disclosure itself, so a
    // caller need not normalize first. The blank greeting counts as none and the default takes its
    // place.
    EXPECT_EQ(typed.openingLine(), q("Hello — Harbor Dental. I'm an assistant, not a person. How can I help?"));

    // Minutes are held between 1 and 15, so 40 gives 15 and 0 gives 1. The smallest 64-bit value
    // checks that the lower bound holds at the far end of the type.
    const std::pair<qint64, qint64> minutes[] = {{-3, 1}, {0, 1}, {1, 1}, {15, 15}, {40, 15}, {std::numeric_limits<qint64>::min(), 1}};
    for (const auto& [given, kept] : minutes) {
        typed.maxMinutes = given;
        EXPECT_EQ(typed.normalized().maxMinutes, kept) << given;
    }
    typed.voice = q(" alloy ");
    EXPECT_EQ(typed.normalized().voice, q("alloy"));

    // A greeting that was written is spoken as it stands, without the identity or the disclosure
    // added.
    EXPECT_EQ(deskBrief().openingLine(), q("Harbor Dental, good morning."));
    EXPECT_EQ(ReceptionBrief{}.openingLine(), q("Hello — the front desk How can I help?"));
    EXPECT_EQ(ReceptionBrief::defaultGreeting(q("  Pat  ")), q("Hello — Pat How can I help?"));
}

TEST(ReceptionBrief, JSONForm)
{
    // The change to 40 minutes lies outside the range that normalizing allows, yet it has to
    // survive JSON as it is.
    checkFieldChanges<ReceptionBrief>(deskBrief(), {
        {"identity", [](ReceptionBrief& b) { b.identity = q("Pat"); }},
        {"greeting", [](ReceptionBrief& b) { b.greeting.clear(); }},
        {"facts", [](ReceptionBrief& b) { b.facts += u'!'; }},
        {"neverDiscuss", [](ReceptionBrief& b) { b.neverDiscuss.removeLast(); }},
        {"takesMessages", [](ReceptionBrief& b) { b.takesMessages = false; }},
        {"maxMinutes", [](ReceptionBrief& b) { b.maxMinutes = 40; }},
        {"voice", [](ReceptionBrief& b) { b.voice.reset(); }},
    });

    // Missing keys take defaults, among them taking messages and 5 minutes. Reading succeeds even
    // though the result is not ready for a call; that is for problem() to tell.
    const ReceptionBrief empty = decodeJson<ReceptionBrief>("{}");
    EXPECT_EQ(empty, (ReceptionBrief{QString(), QString(), QString(), {}, true, 5, std::nullopt}));
    EXPECT_EQ(empty.problem(), q("Say who this desk answers for before it takes a call."));
    EXPECT_EQ(decodeJson<ReceptionBrief>(R"({"maxMinutes": 40, "voice": null})").maxMinutes, 40);
    // A voice that is not set leaves its key out, and a null in the input reads as not set.
    EXPECT_FALSE(QString::fromUtf8(encodeJson(empty)).contains(u"voice"));
    // Defaults stand in for missing keys only. A value of the wrong type is refused, even text
    // that holds a number.
    for (const char* wrong : {R"({"identity": 3})", R"({"neverDiscuss": "prices"})", R"({"takesMessages": "yes"})",
                              R"({"maxMinutes": "5"})", R"({"voice": ["alloy"]})", "[]"})
        EXPECT_THROW((void)decodeJson<ReceptionBrief>(wrong), DecodingError) << wrong;
}

TEST(CallRecord, DurationAndSummary)
{
    CallRecord call = answeredCall();
    EXPECT_EQ(call.duration(), 90.0);
    EXPECT_EQ(call.summary(), q("Call me back"));
    call.message = q("  Please call Dana at 3  ");
    EXPECT_EQ(call.summary(), q("Please call Dana at 3"));
    // A blank message counts as none, so the summary falls back to the caller's words. It looks at
    // the caller's first turn alone: once that is blank, "Later words" is not used.
    call.message = q(" \n");
    call.turns[1].text = q("  ");
    call.turns.append(CallRecord::Turn{CallRecord::Speaker::caller, q("Later words"), sampleDate(7)});
    EXPECT_EQ(call.summary(), q("No message"));
    call.turns.clear();
    EXPECT_EQ(call.summary(), q("No message"));

    // A call without an end has a length of 0, but an end before the start gives a negative length
    // and is not raised to 0.
    call.endedAt.reset();
    EXPECT_EQ(call.duration(), 0.0);
    call.endedAt = sampleDate(-30);
    EXPECT_EQ(call.duration(), -30.0);
}

TEST(CallRecord, JSONForm)
{
    const CallRecord::Turn turn{CallRecord::Speaker::desk, q("Hello"), sampleDate(1)};
    checkFieldChanges<CallRecord::Turn>(turn, {
        {"speaker", [](CallRecord::Turn& t) { t.speaker = CallRecord::Speaker::caller; }},
        {"text", [](CallRecord::Turn& t) { t.text = q("Hi"); }},
        {"at", [](CallRecord::Turn& t) { t.at = sampleDate(2); }},
    });

    // A record without an id reads with a fresh one, so the two readings of such a text differ:
    // the field checks stay off its JSON form, which is checked whole below.
    const std::vector<FieldChange<CallRecord>> changes = {
        {"id", [](CallRecord& c) { c.id = sampleUuid(2); }},
        {"startedAt", [](CallRecord& c) { c.startedAt = sampleDate(-5); }},
        {"endedAt", [](CallRecord& c) { c.endedAt.reset(); }},
        {"caller", [](CallRecord& c) { c.caller = q("Dana"); }},
        {"turns", [](CallRecord& c) { c.turns.removeFirst(); }},
        {"message", [](CallRecord& c) { c.message = q("Call back"); }},
        {"ending", [](CallRecord& c) { c.ending = CallRecord::Ending::failed; }},
        {"isRehearsal", [](CallRecord& c) { c.isRehearsal = true; }},
    };
    checkFieldChanges<CallRecord>(answeredCall(), changes, FieldCheckOptions{.roundTrip = false});
    for (const auto& change : changes) {
        CallRecord changed = answeredCall();
        change.change(changed);
        EXPECT_EQ(decodeJson<CallRecord>(encodeJson(changed)), changed) << change.name;
    }
    // These are the endings that neither answeredCall() nor the list of changes uses, so each gets
    // its own trip through JSON.
    for (const CallRecord::Ending ending : {CallRecord::Ending::endedByOwner, CallRecord::Ending::reachedLimit,
                                            CallRecord::Ending::couldNotAnswer}) {
        CallRecord call = answeredCall();
        call.ending = ending;
        EXPECT_EQ(decodeJson<CallRecord>(encodeJson(call)), call);
    }

    // Pins the exact text: keys in alphabetical order, dates in UTC with milliseconds, and no key
    // for a value that is not set. An empty list of turns is still written.
    const QByteArray running = encodeJson(CallRecord{sampleUuid(3), sampleDate(), std::nullopt, std::nullopt, {}, std::nullopt,
                                                     std::nullopt, true});
    EXPECT_EQ(running, QByteArray(R"({"id":"6BA7B813-9DAD-41D1-80B4-00C04FD430C8","isRehearsal":true,)"
                                  R"("startedAt":"2023-11-14T22:13:20.250Z","turns":[]})"));
}

TEST(CallRecord, OldRecordsReadTolerantly)
{
    // The clock stands 600 seconds after the sample date, so a start taken from it cannot be
    // mistaken for the sample itself. It fills in a missing start, and without a clock such a
    // record cannot be read.
    const ManualClock clock(sampleDate(600));
    const CodingContext withClock{DateForm::wire, &clock};
    const CallRecord old = decodeJson<CallRecord>(R"({"caller": null, "ending": "reachedLimit"})", withClock);
    EXPECT_FALSE(old.id.isNull());
    // Each record without an id gets its own, so two of them never compare equal.
    EXPECT_NE(old.id, decodeJson<CallRecord>("{}", withClock).id);
    EXPECT_EQ(old.startedAt, sampleDate(600));
    EXPECT_EQ(old.endedAt, std::nullopt);
    EXPECT_EQ(old.caller, std::nullopt);
    EXPECT_TRUE(old.turns.isEmpty());
    EXPECT_EQ(old.ending, CallRecord::Ending::reachedLimit);
    EXPECT_FALSE(old.isRehearsal);
    EXPECT_EQ(old.duration(), 0.0);
    EXPECT_THROW((void)decodeJson<CallRecord>("{}"), DecodingError) << "no clock, no start";

    // Turns keep the order they were written in, whatever their times.
    const CallRecord unordered = decodeJson<CallRecord>(
        R"({"turns": [{"speaker": "caller", "text": "second", "at": "2023-11-14T22:15:00.000Z"},)"
        R"({"speaker": "caller", "text": "first", "at": "2023-11-14T22:14:00.000Z"}]})",
        withClock);
    // The turn listed first is a minute later than the other, 22:15 against 22:14, and the summary
    // still takes it.
    ASSERT_EQ(unordered.turns.size(), 2);
    EXPECT_EQ(unordered.summary(), q("second"));

    // Tolerance covers what is absent, not what is wrong: unknown names, names in another case, a
    // turn without text or time, a malformed id and a number in place of a boolean all throw.
    for (const char* refused : {
             R"({"ending": "droppedOut"})",
             R"({"ending": "HungUp"})",
             R"({"turns": [{"speaker": "owner", "text": "x", "at": "2023-11-14T22:14:00.000Z"}]})",
             R"({"turns": [{"speaker": "caller", "at": "2023-11-14T22:14:00.000Z"}]})",
             R"({"turns": [{"speaker": "caller", "text": "x", "at": null}]})",
             R"({"id": "not-a-uuid"})",
             R"({"isRehearsal": 1})",
             R"({"turns": {}})",
         })
        EXPECT_THROW((void)decodeJson<CallRecord>(refused, withClock), DecodingError) << refused;
}
