// The external runtime card over a composed runtime and a keyring of the test's own: the
// waiting line until the endpoint is there, the endpoint and why there is no token while the
// keyring has none, the credentials once both are there, the snippet copied whole
// and shown masked, a new endpoint everywhere, and the card's look.

#include "QuillmarCompanion/Views/Runtimes/CredentialRow.h"
#include "QuillmarCompanion/Views/Runtimes/ExternalRuntimeCard.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "EventWait.h"
#include "PaletteGuard.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "RuntimesFixture.h"
#include "TaskWait.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::runtimeviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

const QString kToken = u"ingest-4f1c2e9a-77d0-4c55-9e0e-2a7b1d3c5e6f"_s;

struct ExternalCardTest : quillmar::tests::PrivateKeyringTest {
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        forgetToken();
    }
    void TearDown() override { forgetToken(); }

    static void storeToken(const QString& token)
    {
        ASSERT_TRUE(runWithin(keychain::writeItem(networking::CompanionIdentityStore::service,
                                                  runtime::GatewayService::kIngestTokenKey.toString(), token.toUtf8()))
                        .isSuccess());
    }
    static void forgetToken()
    {
        (void)runWithin(keychain::deleteItem(networking::CompanionIdentityStore::service,
                                             runtime::GatewayService::kIngestTokenKey.toString()));
    }
    // Shows the card and waits for the token read that showing starts.
    static void showAndRead(ExternalRuntimeCard& card)
    {
        QSignalSpy read(&card, &ExternalRuntimeCard::tokenRead);
        card.show();
        ASSERT_TRUE(waitUntil([&] { return read.count() > 0; }));
        settle(card);
    }

    RuntimesHubFixture hub;
    std::unique_ptr<ui::QMEnvironment> environment = quietEnvironment(hub.base.clock);
};

TEST_F(ExternalCardTest, WaitsUntilTheGatewayListensAndATokenIsStored)
{
    // Neither.
    {
        ExternalRuntimeCard card(*hub.port, *environment);
        showAndRead(card);
        EXPECT_FALSE(card.isReady());
        EXPECT_TRUE(card.waitingRow()->isVisible());
        EXPECT_EQ(card.tokenRow(), nullptr);
    }
    // A token but no listening gateway.
    storeToken(kToken);
    {
        ExternalRuntimeCard card(*hub.port, *environment);
        showAndRead(card);
        EXPECT_FALSE(card.isReady());
        EXPECT_TRUE(card.waitingRow()->isVisible());
    }
    // An endpoint but no token: no spinner, the endpoint it listens on and why there is no token.
    forgetToken();
    hub.hub->gateways().setIngestEndpoint(u"ws://127.0.0.1:41977"_s);
    {
        ExternalRuntimeCard card(*hub.port, *environment);
        showAndRead(card);
        EXPECT_FALSE(card.isReady());
        EXPECT_FALSE(card.waitingRow()->isVisible());
        EXPECT_FALSE(card.readyBlock()->isVisible());
        EXPECT_TRUE(card.missingTokenBlock()->isVisible());
        EXPECT_EQ(card.listeningRow()->value(), u"ws://127.0.0.1:41977"_s);
        EXPECT_TRUE(card.missingTokenNote()->text().contains(u"couldn't be read from this computer's keyring"_s));
        EXPECT_TRUE(card.missingTokenNote()->text().contains(u"scripts/with-keyring"_s));

        // The token stored meanwhile: shown once the card is shown again.
        storeToken(kToken);
        card.hide();
        showAndRead(card);
        EXPECT_TRUE(card.isReady());
        EXPECT_FALSE(card.missingTokenBlock()->isVisible());
    }
}

TEST_F(ExternalCardTest, TheSnippetIsCopiedWholeButShownMaskedAndFollowsANewEndpoint)
{
    storeToken(kToken);
    hub.hub->gateways().setIngestEndpoint(u"ws://127.0.0.1:41977"_s);
    ExternalRuntimeCard card(*hub.port, *environment);
    card.resize(560, card.sizeHint().height());
    showAndRead(card);
    ASSERT_TRUE(card.isReady());
    EXPECT_FALSE(card.waitingRow()->isVisible());
    EXPECT_EQ(card.endpointRow()->shownText(), u"ws://127.0.0.1:41977"_s);
    EXPECT_EQ(card.tokenRow()->shownText(), QString(28, QChar(0x2022)));

    QTest::mouseClick(card.snippetCopy(), Qt::LeftButton);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, u"import { QuillmarRuntime } from \"@quillmar/runtime\";\n"
                      u"\n"
                      u"await QuillmarRuntime.connect({\n"
                      u"  url: \"ws://127.0.0.1:41977\",\n"
                      u"  token: \""_s + kToken + u"\",\n"
                      u"});"_s);
    EXPECT_FALSE(card.snippetLabel()->text().contains(kToken));
    EXPECT_TRUE(card.snippetLabel()->text().contains(u"  token: \""_s + QString(28, QChar(0x2022)) + u"\","_s));
    for (QWidget* widget : card.findChildren<QWidget*>()) {
        const bool shows = [&] {
            const auto* label = qobject_cast<QLabel*>(widget);
            return label && label->text().contains(kToken);
        }();
        EXPECT_FALSE(shows || widget->accessibleName().contains(kToken) || widget->toolTip().contains(kToken));
    }
    // Only the revealed row shows it.
    QTest::mouseClick(card.tokenRow()->revealButton(), Qt::LeftButton);
    EXPECT_EQ(card.tokenRow()->shownText(), kToken);
    EXPECT_FALSE(card.snippetLabel()->text().contains(kToken));

    // The gateway restarts on another port: the row, the snippet shown and the one copied follow,
    // and the row stays revealed.
    QSignalSpy read(&card, &ExternalRuntimeCard::tokenRead);
    hub.hub->gateways().setIngestEndpoint(u"ws://127.0.0.1:52001"_s);
    ASSERT_TRUE(waitUntil([&] { return read.count() > 0; }));
    settle(card);
    EXPECT_EQ(card.endpointRow()->shownText(), u"ws://127.0.0.1:52001"_s);
    EXPECT_TRUE(card.snippetLabel()->text().contains(u"  url: \"ws://127.0.0.1:52001\","_s));
    EXPECT_TRUE(card.tokenRow()->isRevealed());
    QTest::mouseClick(card.snippetCopy(), Qt::LeftButton);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(u"  url: \"ws://127.0.0.1:52001\",\n"_s));
    // The gateway stops: waiting again.
    hub.hub->gateways().setIngestEndpoint(std::nullopt);
    EXPECT_TRUE(card.waitingRow()->isVisible());
}

TEST_F(ExternalCardTest, LooksAsDesignedInLightAndDark)
{
    storeToken(kToken);
    hub.hub->gateways().setIngestEndpoint(u"ws://127.0.0.1:41977"_s);
    for (const bool dark : {false, true}) {
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        ExternalRuntimeCard card(*hub.port, *environment);
        card.resize(560, 10);
        showAndRead(card);
        card.resize(560, card.sizeHint().height());
        quillmar::tests::expectAccessibleControls(&card);
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&card),
                                             u"external-runtime-card-"_s + (dark ? u"dark"_s : u"light"_s));
    }
}

} // namespace
} // namespace quillmar::runtimeviews::tests
