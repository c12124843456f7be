/*
 * Fixes the JSON form of tenures, entries, slots and cursors, byte for byte where the text is
 * compared whole. Most tests encode a value, decode it again and then swap or drop one member
 * through withMember to see that the decoder throws a DecodingError instead of filling in a
 * default. Two further tests leave JSON aside: one separates equality of entries from equality of
 * slots, the other maps worker events to entry kinds.
 */
#include "models/Sessions/Journal/SessionJournalEntry.h"
#include "models/Sessions/Journal/SessionTenure.h"

#include "JournalFixtures.h"
#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;
using quillmar::tests::uuidOf;
using quillmar::tests::withMember;

namespace {

// This is the founding tenure of the null session id, so the entry at ordinal 1 has the id
// beginning EF898C27 that the identifier tests also expect.
const QUuid kCodingTenure = uuidOf("83AF6B54-B8F5-4DF8-A1C4-123329C18C66");
const QUuid kCodingMachine = uuidOf("11111111-2222-4333-8444-555555555555");
// The 123 milliseconds show that encoding keeps the fraction of a second.
const Date kCodingAt = Date::fromUnixMilliseconds(1'700'000'000'123);

SessionJournalEntry sampleEntry(QByteArray body = QByteArrayLiteral("{\"a\":1}"))
{
    return SessionJournalEntry{SessionJournalEntry::Slot{kCodingTenure, 1}.entryID(),
                               kCodingTenure,
                               1,
                               kCodingAt,
                               kCodingMachine,
                               SessionJournalEntry::Kind::adopted,
                               std::move(body)};
}

} // namespace

TEST(JournalRecordCoding, TenureWithAndWithoutPredecessor)
{
    const SessionTenure first{kCodingTenure, kCodingMachine, std::nullopt, kCodingAt, SessionTenure::Entry::genesis};
    // Keys stand in alphabetical order, and an empty predecessor is left out, not written as null.
    EXPECT_EQ(encodeJson(first),
              QByteArray(R"({"authority":"11111111-2222-4333-8444-555555555555","entry":"genesis",)"
                         R"("id":"83AF6B54-B8F5-4DF8-A1C4-123329C18C66","startedAt":"2023-11-14T22:13:20.123Z"})"));
    EXPECT_EQ(decodeJson<SessionTenure>(encodeJson(first)), first);
    // An explicit null reads the same as a missing predecessor.
    EXPECT_EQ(decodeJson<SessionTenure>(withMember(encodeJson(first), "predecessor", "null")), first);

    const SessionTenure second{kCodingMachine, kCodingMachine, kCodingTenure, kCodingAt,
                               SessionTenure::Entry::rootEndorsed};
    const QByteArray json = encodeJson(second);
    EXPECT_TRUE(json.contains(R"("predecessor":"83AF6B54-B8F5-4DF8-A1C4-123329C18C66")")) << json.constData();
    EXPECT_EQ(decodeJson<SessionTenure>(json), second);
    // Identifiers are read in either case.
    EXPECT_EQ(decodeJson<SessionTenure>(withMember(json, "predecessor", R"("83af6b54-b8f5-4df8-a1c4-123329c18c66")")),
              second);
    // As text the date is an ISO string; in the platform's default form it must become a number,
    // so the tenure may not fix the form itself.
    EXPECT_TRUE(toJson(second, DateForm::platformDefault).toObject().value(u"startedAt").isDouble())
        << "the date's form is the coder's";

    // A null value removes the key. Only the predecessor may be missing, yet when it is present it
    // has to be a valid id: a malformed one throws and is not taken for "none", which would turn a
    // successor into the start of a chain. Names of entries are case-sensitive, and the braced
    // form that QUuid::toString() writes by default is refused.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"id", nullptr},
             {"authority", nullptr},
             {"startedAt", nullptr},
             {"entry", nullptr},
             {"entry", R"("Genesis")"},
             {"entry", R"("handedOver")"},
             {"id", R"("83AF6B54B8F54DF8A1C4123329C18C66")"},
             {"id", R"("{83AF6B54-B8F5-4DF8-A1C4-123329C18C66}")"},
             {"predecessor", R"("not a uuid")"},
             {"predecessor", "7"},
             {"authority", "null"}})
        EXPECT_THROW((void)decodeJson<SessionTenure>(withMember(json, key, value)), DecodingError)
            << key << " = " << (value ? value : "(missing)");
}

TEST(JournalRecordCoding, EntryIsStrict)
{
    const SessionJournalEntry entry = sampleEntry();
    const QByteArray json = encodeJson(entry);
    // The body is opaque bytes and travels as Base64: the seven bytes {"a":1} become eyJhIjoxfQ==.
    EXPECT_EQ(json,
              QByteArray(R"({"at":"2023-11-14T22:13:20.123Z","authority":"11111111-2222-4333-8444-555555555555",)"
                         R"("body":"eyJhIjoxfQ==","id":"EF898C27-E2FD-4F96-BC22-FF8F07E681FF","kind":"adopted",)"
                         R"("ordinal":1,"tenure":"83AF6B54-B8F5-4DF8-A1C4-123329C18C66"})"));
    EXPECT_EQ(decodeJson<SessionJournalEntry>(json), entry);

    // An empty body is valid and survives the round trip, while a missing or null body is an error
    // in the cases below.
    const SessionJournalEntry empty = sampleEntry(QByteArray());
    EXPECT_EQ(decodeJson<SessionJournalEntry>(encodeJson(empty)), empty);
    EXPECT_TRUE(decodeJson<SessionJournalEntry>(encodeJson(empty)).body.isEmpty());

    // Ordinals above the signed range still read exactly.
    EXPECT_EQ(decodeJson<SessionJournalEntry>(withMember(json, "ordinal", "9007199254740993")).ordinal,
              9007199254740993ull);

    struct Case {
        const char* key;
        const char* value; // null: the key is missing
    };
    // Each row spoils one member of a valid entry. An ordinal of -1 must not wrap to a huge
    // unsigned number, 1.5 must not be cut to 1, and the text "1" is not a number. The body "***"
    // needs a strict decoder, because QByteArray::fromBase64 skips invalid characters by default.
    const Case cases[] = {
        {"id", nullptr},        {"tenure", nullptr},         {"ordinal", nullptr}, {"at", nullptr},
        {"authority", nullptr}, {"kind", nullptr},           {"body", nullptr},    {"kind", R"("paused")"},
        {"kind", R"("Run")"},   {"ordinal", "-1"},           {"ordinal", "1.5"},   {"ordinal", R"("1")"},
        {"ordinal", "null"},    {"tenure", R"("tenure-A")"}, {"id", R"("")"},      {"body", R"("***")"},
        {"body", "null"},       {"at", R"("yesterday")"},
    };
    for (const Case& c : cases)
        EXPECT_THROW((void)decodeJson<SessionJournalEntry>(withMember(json, c.key, c.value)), DecodingError)
            << c.key << " = " << (c.value ? c.value : "(missing)");
}

TEST(JournalRecordCoding, EveryKindRoundTripsUnderItsName)
{
    const QList<SessionJournalEntry::Kind> kinds = allCases<SessionJournalEntry::Kind>();
    QStringList names;
    for (SessionJournalEntry::Kind kind : kinds) {
        names.append(rawValue(kind));
        SessionJournalEntry entry = sampleEntry();
        entry.kind = kind;
        EXPECT_EQ(decodeJson<SessionJournalEntry>(encodeJson(entry)), entry);
    }
    // The joined text pins both the spelling and the order of the kinds. Since an unknown name
    // makes decoding throw, a renamed kind would leave stored entries unreadable.
    EXPECT_EQ(names.join(u','), QStringLiteral("run,checkpoint,taskStatus,artifact,approval,adopted,released,moved"));
}

TEST(JournalRecordCoding, SlotAndCursor)
{
    const SessionJournalEntry::Slot slot{kCodingTenure, 4};
    EXPECT_EQ(encodeJson(slot), QByteArray(R"({"ordinal":4,"tenure":"83AF6B54-B8F5-4DF8-A1C4-123329C18C66"})"));
    EXPECT_EQ(decodeJson<SessionJournalEntry::Slot>(encodeJson(slot)), slot);
    EXPECT_THROW((void)decodeJson<SessionJournalEntry::Slot>(R"({"ordinal":4})"), DecodingError);

    // The start cursor has no tenure, and the key is left out; afterOrdinal is written even when
    // it is 0.
    EXPECT_EQ(encodeJson(SessionJournalCursor::start()), QByteArray(R"({"afterOrdinal":0})"));
    EXPECT_EQ(decodeJson<SessionJournalCursor>(R"({"afterOrdinal":0,"afterTenure":null})"),
              SessionJournalCursor::start());
    const SessionJournalCursor cursor{kCodingTenure, 9};
    EXPECT_EQ(decodeJson<SessionJournalCursor>(encodeJson(cursor)), cursor);
    // The ordinal is required even beside a valid tenure, and a malformed tenure is an error, not
    // a cursor without one.
    for (const char* json : {R"({"afterTenure":"83AF6B54-B8F5-4DF8-A1C4-123329C18C66"})", R"({"afterOrdinal":-3})",
                             R"({"afterOrdinal":0.5})", R"({"afterOrdinal":1,"afterTenure":"x"})"})
        EXPECT_THROW((void)decodeJson<SessionJournalCursor>(json), DecodingError) << json;
}

TEST(JournalRecordCoding, SlotIsNotIdentity)
{
    // Entries of one slot with different ids or bodies are different records in one slot.
    const SessionJournalEntry first = sampleEntry();
    SessionJournalEntry otherId = first;
    otherId.id = kCodingMachine;
    SessionJournalEntry otherBody = first;
    otherBody.body = QByteArrayLiteral("x");
    EXPECT_NE(first, otherId);
    EXPECT_NE(first, otherBody);
    EXPECT_EQ(first.slot(), otherId.slot());
    EXPECT_EQ(first.slot(), otherBody.slot());
    // Four values go in and three remain, since first is given twice. The hash has to agree with
    // equality, which covers the id and the body.
    EXPECT_EQ(QSet<SessionJournalEntry>({first, otherId, otherBody, first}).size(), 3);
    // Slots compare by tenure and ordinal alone, so the two entries at ordinal 1 fall together and
    // ordinal 2 is the second element.
    EXPECT_EQ(
        QSet<SessionJournalEntry::Slot>({first.slot(), otherId.slot(), SessionJournalEntry::Slot{kCodingTenure, 2}})
            .size(),
        2);
}

TEST(JournalRecordCoding, KindForWorkerEvents)
{
    using Kind = SessionJournalEntry::Kind;
    // Both events that wait for an answer become approval and a screenshot becomes an artifact;
    // the rest, errors and idling included, are taskStatus.
    const std::pair<WorkerEventKind, Kind> cases[] = {
        {WorkerEventKind::needsApproval(kCodingMachine), Kind::approval},
        {WorkerEventKind::needsClarification(QStringLiteral("which branch?")), Kind::approval},
        {WorkerEventKind::screenshotAvailable(QStringLiteral("shot.png")), Kind::artifact},
        {WorkerEventKind::progress(0.5), Kind::taskStatus},
        {WorkerEventKind::startedTask(QStringLiteral("t")), Kind::taskStatus},
        {WorkerEventKind::finishedTask(true), Kind::taskStatus},
        {WorkerEventKind::error(QStringLiteral("e")), Kind::taskStatus},
        {WorkerEventKind::idle(), Kind::taskStatus},
    };
    for (const auto& [event, kind] : cases)
        EXPECT_EQ(SessionJournalEntry::kindForEvent(event), kind) << event.caseName().toStdString();
}
