// The cloud runtime card against the bridge's https fake, with its two secrets in a keyring of
// the test's own: what it fills in when shown, when "Save and check" can be pressed, the
// sentences of an address that is not https, a refused key and a reachable bridge, Disconnect,
// and the card's look.

#include "QuillmarCompanion/Views/Runtimes/CloudRuntimeCard.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"

#include "adapters/Cloud/CloudflareSandboxClient.h"

#include "CloudBridgeTesting.h"
#include "CloudflareBridgeFake.h"
#include "EventWait.h"
#include "PaletteGuard.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "RuntimesFixture.h"
#include "TaskWait.h"
#include "ViewHarness.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::runtimeviews::tests {
namespace {

using namespace Qt::StringLiterals;
using cloud::CloudflareSandboxConfig;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

const QByteArray kBridgeKey = "bridge-view-key-5a7e";
const QString kURLName = CloudflareSandboxConfig::kBridgeURLSecret.toString();
const QString kKeyName = CloudflareSandboxConfig::kAPIKeySecret.toString();

struct CloudCardTest : quillmar::tests::PrivateKeyringTest {
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        trust = cloud::testing::bridgeTrust();
        if (!trust)
            GTEST_SKIP() << "openssl could not make the test certificates";
        bridge = std::make_unique<cloud::testing::CloudflareBridgeFake>(trust->certificates.localhost,
                                                                        trust->certificates.localhostKey, kBridgeKey);
        forgetPair();
    }
    void TearDown() override { forgetPair(); }

    void forgetPair()
    {
        runWithin(hub.port->removeBridgeSecret(kURLName));
        runWithin(hub.port->removeBridgeSecret(kKeyName));
    }
    [[nodiscard]] std::optional<QString> stored(const QString& name) { return runWithin(hub.port->bridgeSecret(name)); }
    static void showAndLoad(CloudRuntimeCard& card)
    {
        QSignalSpy loaded(&card, &CloudRuntimeCard::loaded);
        card.show();
        ASSERT_TRUE(waitUntil([&] { return loaded.count() > 0; }));
        settle(card);
    }
    static void enter(CloudRuntimeCard& card, const QString& url, const QString& key)
    {
        card.bridgeField()->setText(url);
        card.keyField()->setText(key);
    }
    // Presses "Save and check" and waits for the check to end.
    static void saveAndWait(CloudRuntimeCard& card)
    {
        QSignalSpy checked(&card, &CloudRuntimeCard::checked);
        QTest::mouseClick(card.saveButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return checked.count() > 0; }, 60000));
        settle(card);
    }

    const cloud::testing::BridgeTrust* trust = nullptr;
    std::unique_ptr<cloud::testing::CloudflareBridgeFake> bridge;
    RuntimesHubFixture hub;
    std::unique_ptr<ui::QMEnvironment> environment = quietEnvironment(SystemClock::shared());
};

TEST_F(CloudCardTest, ShowingFillsInTheStoredAddressButNeverTheKey)
{
    runWithin(hub.port->storeBridgeSecret(u"https://bridge.example/team"_s, kURLName));
    runWithin(hub.port->storeBridgeSecret(QString::fromUtf8(kBridgeKey), kKeyName));
    CloudRuntimeCard card(*hub.port, *environment);
    showAndLoad(card);
    EXPECT_EQ(card.bridgeField()->text(), u"https://bridge.example/team"_s);
    EXPECT_EQ(card.keyField()->text(), QString());
    EXPECT_EQ(card.keyField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(card.offersDisconnect());
    EXPECT_TRUE(card.disconnectButton()->isVisible());
    EXPECT_FALSE(card.statusLabel()->isVisible());
    EXPECT_FALSE(card.verdictLabel()->isVisible());
}

TEST_F(CloudCardTest, ThePortReachesNoSecretButTheBridgesTwo)
{
    runtime::CredentialVault vault;
    runWithin(hub.port->storeBridgeSecret(u"sk-ant-from-a-card"_s, u"ANTHROPIC_API_KEY"_s));
    EXPECT_EQ(runWithin(vault.byokSecret(u"ANTHROPIC_API_KEY"_s)), std::nullopt);
    ASSERT_TRUE(runWithin(vault.setBYOKSecret(u"sk-ant-stored"_s, u"ANTHROPIC_API_KEY"_s)).stored);
    EXPECT_EQ(stored(u"ANTHROPIC_API_KEY"_s), std::nullopt);
    runWithin(hub.port->removeBridgeSecret(u"ANTHROPIC_API_KEY"_s));
    EXPECT_EQ(runWithin(vault.byokSecret(u"ANTHROPIC_API_KEY"_s)), u"sk-ant-stored"_s);
    runWithin(vault.removeBYOKSecret(u"ANTHROPIC_API_KEY"_s));
}

TEST_F(CloudCardTest, SaveNeedsAnAddressAndAKeyBeyondSpacesAndTabs)
{
    CloudRuntimeCard card(*hub.port, *environment);
    showAndLoad(card);
    EXPECT_FALSE(card.saveButton()->isEnabled());
    EXPECT_FALSE(card.disconnectButton()->isVisible());
    enter(card, bridge->url().toString(), u"  \t "_s);
    EXPECT_FALSE(card.saveButton()->isEnabled());
    enter(card, u" \t"_s, u"key"_s);
    EXPECT_FALSE(card.saveButton()->isEnabled());
    enter(card, bridge->url().toString(), u"key"_s);
    EXPECT_TRUE(card.saveButton()->isEnabled());
}

TEST_F(CloudCardTest, AnAddressThatIsNotHttpsIsStoredButNotUsed)
{
    CloudRuntimeCard card(*hub.port, *environment);
    showAndLoad(card);
    enter(card, u"http://localhost:"_s + QString::number(bridge->port()), QString::fromUtf8(kBridgeKey));
    saveAndWait(card);
    EXPECT_EQ(card.verdictLabel()->text(), u"That bridge URL isn't a valid https address."_s);
    EXPECT_EQ(card.statusLabel()->text(), u"Not reachable"_s);
    EXPECT_EQ(card.healthy(), false);
    EXPECT_EQ(card.keyField()->text(), QString());
    EXPECT_FALSE(card.disconnectButton()->isVisible());
    EXPECT_EQ(stored(kURLName), u"http://localhost:"_s + QString::number(bridge->port()));
    EXPECT_EQ(stored(kKeyName), QString::fromUtf8(kBridgeKey));
    EXPECT_TRUE(bridge->lines().isEmpty()) << "no request goes to an address that is not https";
}

TEST_F(CloudCardTest, ARefusedKeyAndAReachableBridgeSayWhatHappened)
{
    struct Case {
        QString url;
        QByteArray key;
        bool reachable;
        QString verdict;
    };
    const QString https = bridge->url().toString();
    const QString capitals = u"HTTPS"_s + https.mid(5);
    const QList<Case> cases{
        {https, "a-wrong-key", false,
         u"Saved, but the bridge didn't answer. Check the URL and key, and that the Worker is deployed."_s},
        {u"  "_s + https + u"\n"_s, kBridgeKey, true, u"Connected. Jobs can now be scheduled to run in the cloud."_s},
        {capitals, kBridgeKey, true, u"Connected. Jobs can now be scheduled to run in the cloud."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        CloudRuntimeCard card(*hub.port, *environment);
        showAndLoad(card);
        enter(card, c.url, QString::fromUtf8(c.key));
        QSignalSpy checked(&card, &CloudRuntimeCard::checked);
        QTest::mouseClick(card.saveButton(), Qt::LeftButton);
        // While it runs the button says so and cannot start another.
        EXPECT_TRUE(card.isChecking());
        EXPECT_EQ(card.saveButton()->text(), u"Checking\u2026"_s);
        EXPECT_FALSE(card.saveButton()->isEnabled());
        const qsizetype before = bridge->lines().size();
        card.saveAndCheck();
        ASSERT_TRUE(waitUntil([&] { return checked.count() > 0; }, 60000));
        EXPECT_EQ(checked.count(), 1);
        EXPECT_EQ(bridge->lines().size(), before + 1);
        EXPECT_EQ(bridge->lines().last(), u"GET /health"_s);
        EXPECT_EQ(card.healthy(), c.reachable);
        EXPECT_EQ(card.statusLabel()->text(), c.reachable ? u"Reachable"_s : u"Not reachable"_s);
        EXPECT_EQ(card.verdictLabel()->text(), c.verdict);
        EXPECT_EQ(card.saveButton()->text(), u"Save and check"_s);
        EXPECT_TRUE(card.disconnectButton()->isVisible());
        EXPECT_EQ(card.keyField()->text(), QString());
    }
}

TEST_F(CloudCardTest, DisconnectRemovesBothItemsAndSaysRunsFallBackToThisComputer)
{
    CloudRuntimeCard card(*hub.port, *environment);
    showAndLoad(card);
    enter(card, bridge->url().toString(), QString::fromUtf8(kBridgeKey));
    saveAndWait(card);
    ASSERT_TRUE(card.disconnectButton()->isVisible());
    QSignalSpy disconnected(&card, &CloudRuntimeCard::disconnected);
    QTest::mouseClick(card.disconnectButton(), Qt::LeftButton);
    EXPECT_EQ(card.bridgeField()->text(), QString());
    EXPECT_EQ(card.keyField()->text(), QString());
    EXPECT_FALSE(card.statusLabel()->isVisible());
    EXPECT_EQ(card.healthy(), std::nullopt);
    EXPECT_EQ(card.verdictLabel()->text(), u"Disconnected. Cloud runs will fall back to this computer."_s);
    EXPECT_FALSE(card.disconnectButton()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return disconnected.count() > 0; }));
    EXPECT_EQ(stored(kURLName), std::nullopt);
    EXPECT_EQ(stored(kKeyName), std::nullopt);
}

TEST_F(CloudCardTest, LooksAsDesignedInLightAndDark)
{
    for (const bool dark : {false, true}) {
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        CloudRuntimeCard card(*hub.port, *environment);
        card.resize(520, 10);
        showAndLoad(card);
        enter(card, u"https://quillmar-bridge.example.workers.dev"_s, u"key-typed"_s);
        // No blinking caret in the picture.
        card.bridgeField()->clearFocus();
        card.keyField()->clearFocus();
        card.resize(520, card.sizeHint().height());
        quillmar::tests::expectAccessibleControls(&card);
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&card),
                                             u"cloud-runtime-card-"_s + (dark ? u"dark"_s : u"light"_s));
    }
}

} // namespace
} // namespace quillmar::runtimeviews::tests
