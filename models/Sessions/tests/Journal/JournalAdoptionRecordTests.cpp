/*
 * Checks the JSON bodies that record a worker being adopted or released, and how the journal
 * carries such bodies. Decoding a body into its record is strict and throws on a wrong shape,
 * whereas the journal accepts a body that is not a record. An entry can therefore be stored,
 * encoded and read back even when its body cannot be decoded.
 */
#include "models/Sessions/Journal/AdoptionRecords.h"
#include "models/Sessions/Journal/SessionJournal.h"

#include "JournalFixtures.h"
#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using quillmar::tests::uuidOf;
using quillmar::tests::withMember;

namespace {

// Both parse results are dereferenced unchecked during static initialisation, so these literals
// must stay well formed.
const WorkerID kAdoptedWorker = *WorkerID::fromString(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
const QUuid kNewAuthority = *parseUuid(u"9c5b94b1-35ad-49bb-b118-8e8fc24abf80");

} // namespace

TEST(JournalAdoptionRecord, WireBytesAreSortedAndRoundTrip)
{
    // workerID sorts before workerName because "I" comes before "N", and the slash is written
    // unescaped.
    const AdoptionRecord adopted{kAdoptedWorker, QStringLiteral("Ada / reviewer"), QStringLiteral("claude-code")};
    EXPECT_EQ(encodeJson(adopted),
              QByteArray(R"({"runtime":"claude-code","workerID":"6BA7B810-9DAD-11D1-80B4-)"
                         R"(00C04FD430C8","workerName":"Ada / reviewer"})"));
    EXPECT_EQ(decodeJson<AdoptionRecord>(encodeJson(adopted)), adopted);
    const AdoptionRecord external{kAdoptedWorker, QStringLiteral("Bo"),
                                  QString::fromUtf16(AdoptionRecord::kExternalRuntime)};
    EXPECT_EQ(encodeJson(external),
              QByteArray(R"({"runtime":"external","workerID":"6BA7B810-9DAD-11D1-80B4-)"
                         R"(00C04FD430C8","workerName":"Bo"})"));

    const ReleaseRecord released = ReleaseRecord::authorityGranted(kAdoptedWorker, kNewAuthority);
    // The id was parsed from lower-case text, but the reason renders it in upper case.
    EXPECT_EQ(released.reason, QStringLiteral("authority granted to 9C5B94B1-35AD-49BB-B118-8E8FC24ABF80"));
    EXPECT_EQ(encodeJson(released),
              QByteArray(R"({"reason":"authority granted to 9C5B94B1-35AD-49BB-B118-8E8FC24ABF80",)"
                         R"("workerID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})"));
    EXPECT_EQ(decodeJson<ReleaseRecord>(encodeJson(released)), released);
    // The worker id is read in either case.
    EXPECT_EQ(decodeJson<ReleaseRecord>(
                  withMember(encodeJson(released), "workerID", R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")")),
              released);
}

TEST(JournalAdoptionRecord, BodiesOfTheWrongShapeFailButTheirEntryStands)
{
    const QByteArray adopted = encodeJson(AdoptionRecord{kAdoptedWorker, QStringLiteral("Bo"), QStringLiteral("pi")});
    const QByteArray released = encodeJson(ReleaseRecord{kAdoptedWorker, QStringLiteral("done")});
    // Besides damaged members, the list holds valid JSON that is not an object, no bytes at all
    // and a truncated object; all must raise the same DecodingError.
    const QByteArray adoptionBodies[] = {
        withMember(adopted, "runtime", nullptr),
        withMember(adopted, "workerName", nullptr),
        withMember(adopted, "workerID", nullptr),
        withMember(adopted, "workerID", R"("worker-1")"),
        withMember(adopted, "workerName", "null"),
        withMember(adopted, "runtime", "3"),
        "[]",
        "\"text\"",
        "",
        "{\"runtime\":",
    };
    for (const QByteArray& body : adoptionBodies)
        EXPECT_THROW((void)decodeJson<AdoptionRecord>(body), DecodingError) << body.constData();
    // The last body is a valid adoption record: it has a workerID but no reason, so it cannot pass
    // as a release.
    for (const QByteArray& body : {withMember(released, "reason", nullptr), withMember(released, "reason", "false"),
                                   withMember(released, "workerID", nullptr), QByteArray("null"), adopted})
        EXPECT_THROW((void)decodeJson<ReleaseRecord>(body), DecodingError) << body.constData();

    // The journal carries such a body as opaque bytes.
    SessionJournal journal(
        {SessionTenure{kNewAuthority, kNewAuthority, std::nullopt, Date(), SessionTenure::Entry::genesis}});
    const SessionJournalEntry entry = journal.append(SessionJournalEntry::Kind::released, "[]", Date());
    EXPECT_EQ(decodeJson<SessionJournalEntry>(encodeJson(entry)), entry);
    // The genesis tenure given to the constructor adds no entry of its own, so the list holds just
    // the appended one.
    EXPECT_EQ(journal.entries(), QList<SessionJournalEntry>{entry});
}
