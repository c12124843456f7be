/*
 * Exercises the advertiser and the browser end to end: adverts are checked by browsing for them,
 * and browses are fed by separate publishers or by the advertiser itself. Results arrive through
 * the event loop, so the cases wait for a condition instead of checking right after a call. The
 * cases with a daemon share one fixture, and the last one does without it. The first case depends
 * on running before anything has loaded the Avahi module, and skips itself otherwise.
 */
#include "QuillmarNetworking/Discovery/ServiceAdvertiser.h"
#include "QuillmarNetworking/Discovery/ServiceBrowser.h"

#include "EventWait.h"
#include "PrivateAvahi.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

namespace quillmar::discovery {
namespace {

const QString kType = QStringLiteral("_quillmartest._tcp");

// Compares sorted copies, so the order of the entries does not matter, but a missing, extra or
// repeated one makes it false.
bool hasTXT(const tests::BrowsedService& service, const QStringList& txt)
{
    QStringList seen = service.txt;
    QStringList wanted = txt;
    seen.sort();
    wanted.sort();
    return seen == wanted;
}

using ServiceAdvertiserTest = tests::PrivateAvahiTest;

// The process's own memory map, which names the file behind each mapped library. It is empty when
// it cannot be opened.
QString mappedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
}

// The Avahi client library comes with the module at the first advertiser: not mapped before
// it, mapped once the advert is out. The first case of this file, so the first advertiser of
// the process when the cases run together.
TEST_F(ServiceAdvertiserTest, TheAvahiLibrariesComeWithTheFirstAdvertiser)
{
    const QString before = mappedLibraries();
    // With an empty map the checks for absent libraries below would pass without proving anything.
    ASSERT_TRUE(before.contains(u"libQt6Core")) << "the maps are read";
    if (before.contains(u"libquillmar-avahi"))
        GTEST_SKIP() << "an advertiser or a browser of an earlier case loaded the module";
    for (const char* library : {"libquillmar-avahi", "libavahi-client", "libdbus-1"})
        EXPECT_FALSE(before.contains(QString::fromLatin1(library))) << library << " before the advertiser";

    ServiceAdvertiser advertiser;
    advertiser.publish({QStringLiteral("Module Mac"), kType, 4300, std::nullopt});
    // An established name needs an answer from the daemon, so the module has been loaded and used
    // by the time the map is read again.
    EXPECT_TRUE(tests::waitUntil([&] { return advertiser.establishedName() == QStringLiteral("Module Mac"); }));
    const QString after = mappedLibraries();
    // libdbus-1 must be absent before the advertiser, but nothing is asked about it afterwards.
    for (const char* library : {"libquillmar-avahi", "libavahi-client"})
        EXPECT_TRUE(after.contains(QString::fromLatin1(library))) << library << " after the advertiser";
}

TEST_F(ServiceAdvertiserTest, PublishesChangesTheTXTRecordAndWithdraws)
{
    ServiceAdvertiser advertiser;
    advertiser.publish({QStringLiteral("Advert Mac"), kType, 4100, std::nullopt});
    EXPECT_TRUE(tests::waitUntil([&] { return advertiser.establishedName() == QStringLiteral("Advert Mac"); }));
    const auto plain = tests::awaitBrowsed(kType, QStringLiteral("Advert Mac"), [](const auto&) { return true; });
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port, 4100);
    // A missing TXT record may be reported as no entries or as a single empty one; both are
    // accepted.
    EXPECT_TRUE(plain->txt.isEmpty() || plain->txt == QStringList{QString()}) << plain->txt.join(u',').toStdString();

    const TXTRecord txt{{QStringLiteral("quic"), "4101"}, {QStringLiteral("spki"), "a=b"}};
    // Name, type and port are unchanged, so this takes the path that updates the TXT record of the
    // advert already out.
    advertiser.publish({QStringLiteral("Advert Mac"), kType, 4100, txt});
    EXPECT_TRUE(tests::awaitBrowsed(kType, QStringLiteral("Advert Mac"), [](const auto& service) {
        // Only the first equals sign parts key from value, so the value a=b under the key spki is
        // seen as spki=a=b.
        return hasTXT(service, {QStringLiteral("quic=4101"), QStringLiteral("spki=a=b")});
    }));

    advertiser.withdraw();
    // Looks with new browses instead of asking the advertiser, whose own state would not show that
    // the advert has left the network.
    EXPECT_TRUE(tests::waitUntil([] { return tests::browseWithAvahi(kType).isEmpty(); }, 60000));
}

TEST_F(ServiceAdvertiserTest, ATakenNameGivesWayToAvahisAlternative)
{
    tests::AvahiPublisher other(QStringLiteral("Taken Mac"), kType, 4200);
    // The name has to be held by the other publisher before the advertiser asks for it, or there
    // would be no collision to resolve.
    ASSERT_TRUE(other.established()) << other.output().toStdString();

    ServiceAdvertiser advertiser;
    advertiser.publish({QStringLiteral("Taken Mac"), kType, 4201, std::nullopt});
    EXPECT_TRUE(tests::waitUntil([&] { return advertiser.establishedName() == QStringLiteral("Taken Mac #2"); }))
        << advertiser.establishedName().toStdString();
    const auto seen = tests::awaitBrowsed(kType, QStringLiteral("Taken Mac #2"), [](const auto&) { return true; });
    ASSERT_TRUE(seen);
    // The port tells the two adverts apart: 4200 belongs to the publisher that took the name
    // first.
    EXPECT_EQ(seen->port, 4201);
}

using ServiceBrowserTest = tests::PrivateAvahiTest;

TEST_F(ServiceBrowserTest, EveryChangeGivesTheWholeList)
{
    // Started before any service exists, so that each later publish and removal reaches it as a
    // change.
    ServiceBrowser browser(kType, QStringLiteral("local."));
    QList<QList<DiscoveredService>> lists;
    QObject::connect(&browser, &ServiceBrowser::servicesChanged, [&](const auto& list) { lists.append(list); });
    auto names = [](const QList<DiscoveredService>& list) {
        QStringList out;
        for (const DiscoveredService& service : list)
            out.append(service.name);
        // Sorted, so that the comparisons below do not depend on which service appeared first.
        out.sort();
        return out;
    };

    auto first = std::make_unique<tests::AvahiPublisher>(QStringLiteral("First"), kType, 4300,
                                                         QStringList{QStringLiteral("quic=4301"), QStringLiteral("flag")});
    ASSERT_TRUE(first->established());
    // The test for emptiness comes first because last() needs an element. The later waits can do
    // without it, since `lists` only grows.
    ASSERT_TRUE(tests::waitUntil([&] { return !lists.isEmpty() && names(lists.last()) == QStringList{QStringLiteral("First")}; }));
    const DiscoveredService seen = lists.last().first();
    EXPECT_EQ(seen.type, kType);
    // The browse asked for the domain with a trailing dot; the service reports it without one.
    EXPECT_EQ(seen.domain, QStringLiteral("local"));
    EXPECT_EQ(seen.port, 4300);
    // The entry "flag" has no equals sign and reads as a key with an empty value.
    ASSERT_TRUE(seen.txt);
    // avahi-publish writes its entries last first.
    EXPECT_EQ(*seen.txt, (TXTRecord{{QStringLiteral("flag"), ""}, {QStringLiteral("quic"), "4301"}}));

    tests::AvahiPublisher second(QStringLiteral("Second"), kType, 4302);
    ASSERT_TRUE(second.established());
    ASSERT_TRUE(tests::waitUntil([&] { return names(lists.last()) == (QStringList{QStringLiteral("First"), QStringLiteral("Second")}); }));
    // A service without a TXT record reads as having none.
    for (const DiscoveredService& service : lists.last()) {
        // The list also holds First, which does carry a TXT record, so the check is tied to the
        // name.
        if (service.name == QStringLiteral("Second")) {
            EXPECT_FALSE(service.txt);
        }
    }

    // Destroying a publisher and calling stop(), as done for the second one below, must both take
    // the service off the list.
    first.reset();
    ASSERT_TRUE(tests::waitUntil([&] { return names(lists.last()) == QStringList{QStringLiteral("Second")}; }));
    second.stop();
    // The removal of the last service is signalled too, as an empty list.
    ASSERT_TRUE(tests::waitUntil([&] { return lists.last().isEmpty(); }));
    // Adding one again gives the whole list, not the difference.
    tests::AvahiPublisher third(QStringLiteral("Third"), kType, 4303);
    ASSERT_TRUE(third.established());
    EXPECT_TRUE(tests::waitUntil([&] { return names(lists.last()) == QStringList{QStringLiteral("Third")}; }));
}

// Also: the entries arrive in the order the advertiser wrote them.
TEST_F(ServiceBrowserTest, SeesTheAdvertisersTXTUpdates)
{
    ServiceAdvertiser advertiser;
    advertiser.publish({QStringLiteral("Updated"), kType, 4400, std::nullopt});
    ServiceBrowser browser(kType, QStringLiteral("local."));
    // Also covers the time the advert itself needs, which is why the publish above is not awaited
    // separately.
    ASSERT_TRUE(tests::waitUntil([&] { return browser.services().size() == 1; }));
    EXPECT_FALSE(browser.services().first().txt);

    const TXTRecord txt{{QStringLiteral("quic"), "4401"}, {QStringLiteral("spki"), "x"}};
    advertiser.publish({QStringLiteral("Updated"), kType, 4400, txt});
    EXPECT_TRUE(tests::waitUntil([&] {
        const auto services = browser.services();
        // The size must stay 1: a changed record updates the entry already listed and does not add
        // another.
        return services.size() == 1 && services.first().txt == txt;
    }));
}

// Uses no fixture, so it relies on there being no daemon to reach.
TEST(NoAvahiDaemon, TheAdvertIsSkippedAndTheBrowseEnds)
{
    ServiceAdvertiser advertiser;
    advertiser.publish({QStringLiteral("Nowhere"), kType, 4500, std::nullopt});
    QCoreApplication::processEvents();
    EXPECT_TRUE(advertiser.establishedName().isEmpty());
    // The request is kept although nothing is advertised, so a daemon that starts later can still
    // be given it.
    ASSERT_TRUE(advertiser.service());

    ServiceBrowser browser(kType, QStringLiteral("local."));
    int failures = 0;
    // Connected after the constructor has already met the failure; this works only because the
    // signal waits for the event loop.
    QObject::connect(&browser, &ServiceBrowser::failed, [&] { ++failures; });
    EXPECT_TRUE(tests::waitUntil([&] { return failures == 1; }));
}

} // namespace
} // namespace quillmar::discovery
