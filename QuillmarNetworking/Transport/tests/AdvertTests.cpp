// The session server's advert and the phone's browse, against a private avahi-daemon with
// avahi-browse and avahi-publish as the other side.

#include "QuillmarNetworking/Transport/BonjourDiscovery.h"
#include "QuillmarNetworking/Discovery/ServiceBrowser.h"

#include "LinkFixture.h"
#include "PrivateAvahi.h"

#include <QElapsedTimer>
#include <QUdpSocket>

namespace quillmar::transport::tests {
namespace {

const QString kType = QString::fromLatin1(QuillmarService::kServiceType);

// Whether a service is announced without keys. A TXT record with no entries may be listed as no
// strings or as one empty string; both count.
bool isPlain(const quillmar::tests::BrowsedService& service)
{
    return service.txt.isEmpty() || service.txt == QStringList{QString()};
}

// Runs a SessionServer with a fresh QUIC identity against the private daemon. The server is
// created but not started, so each case picks its own name and advertising flag.
class ServerAdvertTest : public quillmar::tests::PrivateAvahiTest {
protected:
    void SetUp() override
    {
        quillmar::tests::PrivateAvahiTest::SetUp();
        // A skip or failure in the base SetUp returns only from that function, so it has to be
        // checked here. The server then stays null, which is why TearDown tests it.
        if (IsSkipped() || HasFailure())
            return;
        server = std::make_unique<SessionServer>(trust, guard, nullptr, clock);
        server->setQuicIdentity(identity);
    }
    void TearDown() override
    {
        if (server)
            runWithin(server->stop());
    }

    // The order of these members matters: the guard and the identity use the clock while they are
    // constructed, and the server, declared last, is destroyed before the objects it was given.
    ManualClock clock{Date::fromUnixSeconds(1'765'000'000.0)};
    networking::PairingTrustStore trust;
    link::ReplayGuard guard{clock};
    TransportIdentity identity = TransportIdentityStore::generate(QStringLiteral("Quillmar"), clock.now());
    std::unique_ptr<SessionServer> server;
};

TEST_F(ServerAdvertTest, TheQUICKeysOnceBoundAndPlainAgainAfterStopQUIC)
{
    const QString name = QStringLiteral("Advert Mac");
    QElapsedTimer sinceStart;
    sinceStart.start();
    runWithin(server->start(name, 0, true));
    ASSERT_TRUE(server->quicBoundPort());
    // Built from the running server, since the port is known only after start.
    const QStringList keys{QStringLiteral("quic=%1").arg(*server->quicBoundPort()),
                           QStringLiteral("spki=") + QString::fromLatin1(identity.spkiHash.toBase64())};
    // Waits until both entries are there, in either order. The size test also rules out a third
    // one.
    const auto withKeys = quillmar::tests::awaitBrowsed(kType, name, [&](const auto& service) {
        return service.txt.size() == 2 && service.txt.contains(keys[0]) && service.txt.contains(keys[1]);
    });
    ASSERT_TRUE(withKeys);
    // A figure, not a limit: how long a phone waits for the advert.
    std::cout << "[ figure ] start to advert seen by avahi-browse: " << sinceStart.elapsed() << " ms\n";
    // The service's own port is the session port; the QUIC port travels only in the TXT record.
    EXPECT_EQ(withKeys->port, *server->boundPort());

    runWithin(server->stopQUIC());
    EXPECT_FALSE(server->quicBoundPort());
    // Stopping QUIC must take the keys away but leave the service itself listed; only stop
    // withdraws it.
    EXPECT_TRUE(quillmar::tests::awaitBrowsed(kType, name, isPlain));

    runWithin(server->stop());
    EXPECT_TRUE(quillmar::testing::waitUntil([&] { return quillmar::tests::browseWithAvahi(kType).isEmpty(); }, 60000));
}

TEST_F(ServerAdvertTest, AUDPPortTakenBeforehandIsAdvertisedAsTheOneBound)
{
    const QString name = QStringLiteral("Moved Mac");
    // Held to the end of the case, as its port is compared with the one the server chose.
    const auto taken = startOnATakenUDPPort(*server, name, true);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(server->quicBoundPort());
    EXPECT_NE(*server->quicBoundPort(), taken->localPort());
    const QString quic = QStringLiteral("quic=%1").arg(*server->quicBoundPort());
    // The advert must name the port really bound, not the one first asked for.
    EXPECT_TRUE(quillmar::tests::awaitBrowsed(kType, name, [&](const auto& service) { return service.txt.contains(quic); }));
}

TEST_F(ServerAdvertTest, NothingIsAdvertisedWithAdvertisingOffNorWithoutAQUICIdentity)
{
    // QUIC runs all the same; stopping it publishes nothing either.
    runWithin(server->start(QStringLiteral("Quiet Mac"), 0, false));
    // The false passed to start turns off only the advert, not the QUIC listener.
    EXPECT_TRUE(server->quicBoundPort());
    // With advertising on, this step publishes the plain advert, as the first case shows; here it
    // must publish nothing.
    runWithin(server->stopQUIC());

    // Without an identity there is no QUIC to announce.
    SessionServer bare(trust, guard, nullptr, clock);
    runWithin(bare.start(QStringLiteral("Bare Mac"), 0, true));
    EXPECT_FALSE(bare.spkiHash());
    EXPECT_FALSE(bare.quicBoundPort());
    // Asking for the QUIC advert directly must change nothing without an identity: no port is
    // bound, and the advert awaited next is still plain.
    bare.advertiseQUIC(4435);
    EXPECT_FALSE(bare.quicBoundPort());
    ASSERT_TRUE(quillmar::tests::awaitBrowsed(kType, QStringLiteral("Bare Mac"), isPlain));

    // Checked only after "Bare Mac" has been seen, so browsing is known to work and a missing
    // "Quiet Mac" does not just mean that it was too early to look.
    for (const auto& service : quillmar::tests::browseWithAvahi(kType))
        EXPECT_NE(service.name, QStringLiteral("Quiet Mac"));
    // TearDown stops only the fixture's own server.
    runWithin(bare.stop());
}

using BonjourBrowseTest = quillmar::tests::PrivateAvahiTest;

// Wraps one read of the stream in a task that runWithin can drive. The stream is held by reference
// and must outlive the task; an empty result means it has ended.
QCoro::Task<std::optional<QList<BonjourDiscovery::Endpoint>>> nextList(async::Stream<QList<BonjourDiscovery::Endpoint>>& stream)
{
    co_return co_await stream.next();
}

TEST_F(BonjourBrowseTest, ListsEveryServiceWithWhatItsTXTRecordAnnouncesAndEndsWhenDropped)
{
    const QByteArray hash(32, 'h');
    // Compared as a difference, so browsers left from elsewhere do not disturb the check.
    const int browsersBefore = discovery::ServiceBrowser::liveCount();
    auto stream = std::make_unique<async::Stream<QList<BonjourDiscovery::Endpoint>>>(BonjourDiscovery::browse());
    // The browser exists as soon as browse returns, before the first list is asked for.
    EXPECT_EQ(discovery::ServiceBrowser::liveCount(), browsersBefore + 1);

    // The plus sign is deliberate input: the port must still be read as 4601. The hash is 32
    // bytes, the length of a SHA-256.
    quillmar::tests::AvahiPublisher withKeys(QStringLiteral("Keyed"), kType, 4600,
                                             {QStringLiteral("quic=+4601"), QStringLiteral("spki=") + QString::fromLatin1(hash.toBase64())});
    ASSERT_TRUE(withKeys.established());
    // Port 0 cannot be used, and "AAAA" decodes to 3 bytes instead of 32. The service must still
    // be listed, with neither value set.
    quillmar::tests::AvahiPublisher badKeys(QStringLiteral("Bad keys"), kType, 4602,
                                            {QStringLiteral("quic=0"), QStringLiteral("spki=AAAA")});
    ASSERT_TRUE(badKeys.established());

    // Only these two: an advert an earlier case withdrew may still linger in the daemon's cache.
    const auto ours = [](const BonjourDiscovery::Endpoint& endpoint) {
        return endpoint.name == QStringLiteral("Keyed") || endpoint.name == QStringLiteral("Bad keys");
    };
    QList<BonjourDiscovery::Endpoint> list;
    // Each item of the stream is a whole list that replaces the one before, and an early one may
    // hold only one of the two services. The 15 seconds apply to each wait, not to the loop.
    while (list.size() < 2) {
        const auto next = runWithin(nextList(*stream), std::chrono::seconds(15));
        ASSERT_TRUE(next);
        list = *next;
        list.removeIf([&](const auto& endpoint) { return !ours(endpoint); });
    }
    for (const BonjourDiscovery::Endpoint& endpoint : list) {
        EXPECT_EQ(endpoint.endpoint.name, endpoint.name);
        EXPECT_EQ(endpoint.endpoint.type, kType);
        if (endpoint.name == QStringLiteral("Keyed")) {
            EXPECT_EQ(endpoint.quicPort, 4601);
            EXPECT_EQ(endpoint.advertisedSPKIHash, hash);
        } else {
            EXPECT_EQ(endpoint.name, QStringLiteral("Bad keys"));
            EXPECT_FALSE(endpoint.quicPort);
            EXPECT_FALSE(endpoint.advertisedSPKIHash);
        }
    }

    // Dropping the stream must end the browse. The count is polled because the browser need not be
    // gone at once.
    stream.reset();
    EXPECT_TRUE(quillmar::testing::waitUntil([&] { return discovery::ServiceBrowser::liveCount() == browsersBefore; }));
}

} // namespace
} // namespace quillmar::transport::tests
