// The cloud boxes card over a composed runtime: hidden without a box no worker holds, a row with
// what the runtime says of each such box and Terminate, and a termination that cannot go
// through keeping the row with the reason.

#include "QuillmarCompanion/Views/Runtimes/CloudBoxesCard.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "RuntimesFixture.h"

#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillmar::runtimeviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;

TEST(CloudBoxesCard, ListsTheBoxesNoWorkerHoldsWithTerminate)
{
    RuntimesHubFixture hub;
    std::unique_ptr<ui::QMEnvironment> environment = quietEnvironment(hub.base.clock);
    CloudBoxesCard card(*hub.port, *environment);
    EXPECT_TRUE(card.isHidden());
    EXPECT_TRUE(card.terminateButtons().isEmpty());

    runtime::RemoteCloudService& cloud = hub.hub->remoteCloud();
    cloud.keepLeftCloudBox({u"hetzner"_s, u"4242"_s, u"nbg1"_s, std::nullopt, u"rev"_s,
                            u"The server 4242 was created at hetzner, but the worker didn’t start.\n"_s, false});
    ASSERT_TRUE(waitUntil([&] { return card.terminateButtons().size() == 1; }));
    EXPECT_FALSE(card.isHidden());
    EXPECT_EQ(card.rowLabels().constFirst()->text(),
              plainLine(u"The server 4242 was created at hetzner, but the worker didn’t start.\n"_s));

    // No Hetzner token is kept in this run: the row stays, saying why.
    QSignalSpy ended(&card, &CloudBoxesCard::terminationEnded);
    card.terminateButtons().constFirst()->click();
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
    const QString reason = u"Quillmar no longer has a Hetzner token — server 4242 is still running. Delete it in the console."_s;
    EXPECT_EQ(card.outcomeLabel()->text(), reason);
    ASSERT_EQ(cloud.leftCloudBoxes().size(), 1);
    EXPECT_EQ(cloud.leftCloudBoxes().constFirst().note, reason);
    ASSERT_TRUE(waitUntil([&] { return card.rowLabels().size() == 1 && card.rowLabels().constFirst()->text() == reason; }));

    cloud.forgetLeftCloudBox(u"hetzner"_s, u"4242"_s);
    ASSERT_TRUE(waitUntil([&] { return card.terminateButtons().isEmpty(); }));
}

} // namespace
} // namespace quillmar::runtimeviews::tests
