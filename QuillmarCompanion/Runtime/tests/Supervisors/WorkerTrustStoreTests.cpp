// The worker trust store: its records' stored form read record by record, the derived
// authority, the outbound numbering, and the keychain item the adoption centre keeps, with a
// copy of a stored item whose records do not all decode.

#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerAdoptionCenter.h"
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerTrustStore.h"

#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include "protocol/Crypto/SecureRandom.h"

#include "PrivateKeyring.h"
#include "TaskWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillmar::runtime {
namespace {

using Worker = WorkerTrustStore::Worker;
using tests::runWithin;

const QUuid kMachine = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
const QUuid kOther = QUuid::fromString(QStringLiteral("{66666666-7777-8888-9999-AAAAAAAAAAAA}"));

// Each call draws a new channel, and the token is built from it, so two records made with the same
// name still differ. Both keys are 32 bytes long. The quarter second in the creation time is exact
// in binary, and the round trip below compares whole records, so a stored form that dropped
// fractions would show up there.
Worker worker(const QString& name)
{
    Worker record;
    record.workerName = name;
    record.channel = u"w-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.pairingToken = QStringLiteral("token:worker:") + record.channel;
    record.agreementKey = QByteArray(32, 'a');
    record.signingKey = QByteArray(32, 's');
    record.createdAt = Date::fromUnixSeconds(1'700'000'000.25);
    return record;
}

// Encodes a list of one and takes its only object, so tests damage the real stored form instead of
// a handwritten imitation of it.
QJsonObject jsonOf(const Worker& record)
{
    return QJsonDocument::fromJson(WorkerTrustStore::encodeStored({record})).array().at(0).toObject();
}

// The reverse of jsonOf: puts edited objects back into the bytes of one stored item, in the order
// given.
QByteArray arrayOf(const QList<QJsonObject>& objects)
{
    QJsonArray array;
    for (const QJsonObject& object : objects)
        array.append(object);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

TEST(WorkerTrustStore, StoredItemsDecodeRecordByRecord)
{
    Worker supervised = worker(QStringLiteral("held"));
    // The last field is the supervision's own pairing token, left out here so that the round trip
    // can check that it reads back as none.
    supervised.supervision =
        Worker::Supervision{kMachine, kOther, QStringLiteral("box"), Date::fromUnixSeconds(1'700'000'100), std::nullopt};
    // A missing creation time makes a record undecodable, unlike the optionals below, which may be
    // missing or null.
    QJsonObject withoutCreatedAt = jsonOf(worker(QStringLiteral("broken")));
    withoutCreatedAt.remove(u"createdAt");
    QJsonObject nullOptionals = jsonOf(worker(QStringLiteral("nulls")));
    nullOptionals.insert(u"registration", QJsonValue::Null);
    nullOptionals.insert(u"rootSigningKey", QJsonValue::Null);
    QJsonObject badBytes = jsonOf(worker(QStringLiteral("bytes")));
    // The space and the exclamation mark lie outside the base64 alphabet, so a decoder that skips
    // bad characters would wrongly accept this key.
    badBytes.insert(u"signingKey", QStringLiteral("not base64!"));

    struct Case {
        const char* name;
        QByteArray data;
        QStringList names;
        // Counts the records that failed to decode. An item that is no array at all counts as 1,
        // since there are no records to count.
        qsizetype unreadable;
    };
    // The broken record stands between two good ones: a decoder that stopped at the first failure
    // would return only "a", while the expected result is "a" and "held" with 1 unreadable.
    const QList<Case> cases{
        {"an empty array", "[]", {}, 0},
        {"not an array", "{}", {}, 1},
        {"not JSON", "garbage", {}, 1},
        {"one record without createdAt keeps the others",
         arrayOf({jsonOf(worker(QStringLiteral("a"))), withoutCreatedAt, jsonOf(supervised)}),
         {QStringLiteral("a"), QStringLiteral("held")},
         1},
        {"optionals given as null read as absent", arrayOf({nullOptionals}), {QStringLiteral("nulls")}, 0},
        {"bytes that are not base64", arrayOf({badBytes, jsonOf(worker(QStringLiteral("b")))}), {QStringLiteral("b")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkerTrustStore::Decoded decoded = WorkerTrustStore::decodeStored(c.data);
        QStringList names;
        for (const Worker& record : decoded.workers)
            names.append(record.workerName);
        // The list comparison also checks order, so surviving records must keep the sequence of
        // the stored array.
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(decoded.unreadable, c.unreadable);
    }

    // Absent optionals stay out of the stored form and read back absent; a supervision
    // without its token reads with none.
    const QJsonObject plain = jsonOf(worker(QStringLiteral("plain")));
    for (const char* key : {"registration", "supervision", "authorityMachineID", "rootSigningKey", "breakGlassKey"})
        EXPECT_FALSE(plain.contains(QLatin1String(key))) << key;
    const WorkerTrustStore::Decoded back = WorkerTrustStore::decodeStored(WorkerTrustStore::encodeStored({supervised}));
    ASSERT_EQ(back.workers.size(), 1);
    EXPECT_EQ(back.workers.front(), supervised);
    EXPECT_FALSE(back.workers.front().supervision->pairingToken.has_value());
    // Machine IDs are stored as upper-case text without braces.
    EXPECT_EQ(jsonOf(supervised).value(u"supervision").toObject().value(u"machineID").toString(),
              kMachine.toString(QUuid::WithoutBraces).toUpper());
}

// Loading merges into what the store already holds: "kept" was put in before and is not in the
// loaded list, yet it survives. Of the two records named "twice" the later one wins, which leaves
// two workers.
TEST(WorkerTrustStore, LoadKeepsTheLaterOfOneNameAndTheOthers)
{
    WorkerTrustStore store;
    store.upsert(worker(QStringLiteral("kept")));
    Worker first = worker(QStringLiteral("twice"));
    Worker second = worker(QStringLiteral("twice"));
    // Marks the second record, so the check below can tell which of the two was kept.
    second.outboundHighWater = 9;
    store.load({first, second});
    ASSERT_EQ(store.allWorkers().size(), 2);
    EXPECT_EQ(store.worker(QStringLiteral("twice"))->outboundHighWater, 9u);
    EXPECT_TRUE(store.worker(QStringLiteral("kept")).has_value());

    // Setters for an unknown name change nothing; the sequence still follows the clock.
    store.setAuthorityMachine(kMachine, QStringLiteral("nobody"));
    EXPECT_EQ(store.allWorkers().size(), 2);
    // 2.0005 seconds are 2000.5 milliseconds, which round to 2001. No record exists under this
    // name, so there is no earlier number to stay above.
    EXPECT_EQ(store.nextOutboundSequence(QStringLiteral("nobody"), Date::fromUnixSeconds(2.0005)), 2001u);
    store.remove(QStringLiteral("kept"));
    EXPECT_FALSE(store.worker(QStringLiteral("kept")).has_value());
}

// A number is the clock in milliseconds, or the last number plus one if the clock is not beyond
// it. Here 0.4 ms rounds away and gives ...000, the same instant again gives ...001, and a clock
// set back to 5 seconds gives ...002.
TEST(WorkerTrustStore, OutboundSequencesFollowTheClockAndNeverRepeat)
{
    WorkerTrustStore store;
    store.upsert(worker(QStringLiteral("w")));
    const Date now = Date::fromUnixSeconds(1'700'000'000.0004);
    EXPECT_EQ(store.nextOutboundSequence(QStringLiteral("w"), now), 1'700'000'000'000u);
    EXPECT_EQ(store.nextOutboundSequence(QStringLiteral("w"), now), 1'700'000'000'001u);
    // A clock that went back still moves on by one.
    EXPECT_EQ(store.nextOutboundSequence(QStringLiteral("w"), Date::fromUnixSeconds(5)), 1'700'000'000'002u);
    // The last number issued is kept in the worker's record, so it is stored along with the
    // record.
    EXPECT_EQ(store.worker(QStringLiteral("w"))->outboundHighWater, 1'700'000'000'002u);
    EXPECT_EQ(store.nextOutboundSequence(QStringLiteral("w"), Date::fromUnixSeconds(1'800'000'000)),
              1'800'000'000'000u);
}

TEST(WorkerTrustStore, AuthorityIsTheRecordedMachineElseTheSupervisors)
{
    Worker record = worker(QStringLiteral("w"));
    EXPECT_FALSE(record.authorityMachine().has_value());
    // With neither a recorded machine nor a supervision, any machine counts as the authority.
    EXPECT_TRUE(record.isAuthority(kOther));
    record.supervision = Worker::Supervision{kMachine, kOther, QStringLiteral("box"), Date(), std::nullopt};
    // The authority comes from the first ID of the supervision; the second one, kOther, gains
    // nothing from it.
    EXPECT_EQ(record.authorityMachine(), kMachine);
    EXPECT_TRUE(record.isAuthority(kMachine));
    EXPECT_FALSE(record.isAuthority(kOther));
    // A recorded machine takes precedence over the supervision, which is still set, so kMachine
    // loses its authority here.
    record.authorityMachineID = kOther;
    EXPECT_EQ(record.authorityMachine(), kOther);
    EXPECT_FALSE(record.isAuthority(kMachine));

    WorkerTrustStore store;
    Worker badKey = worker(QStringLiteral("short"));
    // One byte short of a 32-byte key: the store accepts the record but gives out no signing key,
    // the same answer as for an unknown name.
    badKey.signingKey = QByteArray(31, 's');
    store.upsert(badKey);
    EXPECT_FALSE(store.signingKey(QStringLiteral("short")).has_value());
    EXPECT_FALSE(store.signingKey(QStringLiteral("nobody")).has_value());
}

class WorkerTrustKeychainTest : public tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the deletes below would run although the keyring was not set up.
        if (HasFatalFailure())
            return;
        // Both items are removed so that each test starts with neither present. The statuses are
        // ignored, so deleting an item that does not exist fails no test.
        const keychain::KeychainStatus a = runWithin(keychain::deleteItem(m_service, WorkerTrustStore::kAccount.toString()));
        const keychain::KeychainStatus b =
            runWithin(keychain::deleteItem(m_service, WorkerTrustStore::kUnreadableAccount.toString()));
        Q_UNUSED(a);
        Q_UNUSED(b);
    }

    static networking::CompanionIdentity identity()
    {
        return networking::makeCompanionIdentity(kMachine, QUuid::createUuid(), crypto::SecureRandom::bytes(32),
                                                 crypto::SecureRandom::bytes(32), QStringLiteral("Mac"));
    }

    void store(const QByteArray& data)
    {
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(runWithin(keychain::writeItem(m_service, WorkerTrustStore::kAccount.toString(), data)).isSuccess());
    }

    // Drops the status and returns only the bytes, so the tests see a missing item as empty data.
    QByteArray stored(QStringView account)
    {
        return runWithin(keychain::readItem(m_service, account.toString())).data;
    }

    QString m_service = networking::CompanionIdentityStore::service;
};

TEST_F(WorkerTrustKeychainTest, RecordsThatDoNotDecodeAreKeptAsideBeforeTheNextWrite)
{
    QJsonObject broken = jsonOf(worker(QStringLiteral("broken")));
    broken.remove(u"createdAt");
    // One good and one broken record, so the load has something to return and something to set
    // aside.
    const QByteArray item = arrayOf({jsonOf(worker(QStringLiteral("good"))), broken});
    store(item);

    WorkerAdoptionCenter center(identity());
    const QList<Worker> loaded = runWithin(center.loadPersistedWorkers());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.front().workerName, QStringLiteral("good"));
    EXPECT_TRUE(center.trust().worker(QStringLiteral("good")).has_value());
    // The copy is the whole item byte for byte, good record included, and it exists as soon as
    // loading ends, before anything is persisted.
    EXPECT_EQ(stored(WorkerTrustStore::kUnreadableAccount), item);

    center.trust().upsert(worker(QStringLiteral("new")));
    EXPECT_TRUE(runWithin(center.persistTrustStore(QStringLiteral("new"))));
    // The write replaces the main item with the two records in the store, "good" and then "new".
    // The broken record is gone from it, so from here on the copy is the only place that still
    // holds it.
    const WorkerTrustStore::Decoded written = WorkerTrustStore::decodeStored(stored(WorkerTrustStore::kAccount));
    EXPECT_EQ(written.unreadable, 0);
    ASSERT_EQ(written.workers.size(), 2);
    EXPECT_EQ(written.workers.at(1).workerName, QStringLiteral("new"));
    // The kept copy is not touched by the write.
    EXPECT_EQ(stored(WorkerTrustStore::kUnreadableAccount), item);
}

TEST_F(WorkerTrustKeychainTest, AMissingOrEmptyItemLoadsNothingAndCopiesNothing)
{
    // The pass without an item has to come first: the second pass writes one, and nothing deletes
    // it between passes.
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "empty array" : "no item");
        if (present)
            store("[]");
        WorkerAdoptionCenter center(identity());
        EXPECT_TRUE(runWithin(center.loadPersistedWorkers()).isEmpty());
        EXPECT_TRUE(center.trust().allWorkers().isEmpty());
        EXPECT_TRUE(stored(WorkerTrustStore::kUnreadableAccount).isEmpty());
    }
}

} // namespace
} // namespace quillmar::runtime
