// The tool connectors card and the skill packs card offscreen: the editor's checks, adding,
// signing in (a recording sign-in that stores a connection, fails, or holds the browser open)
// and removing connectors over a keyring of the test's own; the skill packs card's wording and
// lists, and its installs, updates, staging and removal over a recording skill-pack centre;
// and the look of both cards.

#include "QuillmarCompanion/Views/Settings/MCPConnectorsCard.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Settings/SkillPacksCard.h"

#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"
#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IMCPSignIn.h"
#include "QuillmarCompanion/Runtime/Support/MCPSignIn.h"
#include "QuillmarCore/MCPOAuth/MCPOAuthCoordinator.h"
#include "QuillmarCore/MCPOAuth/tests/OAuthFake.h"

#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "TaskWait.h"
#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <qcoro/qcorotimer.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillmar::settingsviews::connectortests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;

// A keyring of the test's own: items by account, every removal recorded.
class MemoryKeychain final : public ConnectorKeychain {
public:
    // A missing account gives nullopt, which is not the same as an item stored with empty data.
    QCoro::Task<std::optional<QByteArray>> read(QString account) override
    {
        co_return items.contains(account) ? std::optional(items.value(account)) : std::nullopt;
    }
    // Nothing is awaited in these three methods, and a QCoro task starts at once, so the change is
    // made by the time the call returns.
    QCoro::Task<bool> write(QString account, QByteArray data) override
    {
        items.insert(account, data);
        co_return true;
    }
    // The removal is recorded even when the account holds nothing, so a test sees what was asked
    // for and in which order.
    QCoro::Task<void> remove(QString account) override
    {
        removed.append(account);
        items.remove(account);
        co_return;
    }
    QMap<QString, QByteArray> items;
    QStringList removed;
};

// The connection has neither a refresh token nor an expiry; the token test below fills those in
// and points the endpoints at its own server.
MCPConnection connectionFor(const QString& id, const QString& url)
{
    return MCPConnection{.connectorID = id,
                         .resourceURL = url,
                         .clientID = u"client"_s,
                         .clientSecret = std::nullopt,
                         .authorizationEndpoint = u"https://auth.example.com/authorize"_s,
                         .tokenEndpoint = u"https://auth.example.com/token"_s,
                         .resource = url,
                         .accessToken = u"at"_s,
                         .refreshToken = std::nullopt,
                         .expiresAt = std::nullopt};
}

// Records every sign-in; succeeds by storing a connection, fails with `failure`, or, with
// `hold`, waits for the browser until released (refusing another meanwhile, as the
// coordinator does).
class RecordingSignIn final : public runtime::IMCPSignIn {
public:
    // The keychain is the one the card reads, so a connection stored by this sign-in shows up
    // there on the card's next look.
    explicit RecordingSignIn(std::shared_ptr<MemoryKeychain> keychain) : keychain(std::move(keychain)) {}
    QCoro::Task<void> connect(QString connectorID, QUrl resourceURL, QString clientID,
                              std::optional<QString> clientSecret, QStringList scopes) override
    {
        calls.append(connectorID + u' ' + resourceURL.toString() + u' ' + clientID + u' '
                     + clientSecret.value_or(u"<none>"_s) + u' ' + scopes.join(u','));
        if (waiting)
            throw Error(0, u"Another sign-in is already open. Finish or cancel it first."_s);
        if (hold) {
            waiting = true;
            // The loop sleeps in short steps and gives the event loop its turn, so the card stays
            // alive and the test can set `released` meanwhile.
            while (!released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            // Cleared ahead of the failure check, so a held sign-in that ends in an error doesn't
            // block the next one.
            waiting = false;
        }
        if (failure)
            throw Error(0, *failure);
        // The connection is stored under the account name the connector store itself computes, in
        // the stored form the card reads back.
        keychain->items.insert(MCPConnectorStore::connectionAccount(connectorID),
                               connectionFor(connectorID, resourceURL.toString()).storedForm());
    }
    std::shared_ptr<MemoryKeychain> keychain;
    QStringList calls;
    std::optional<QString> failure;
    // The test sets `hold` and `released`, and connect() alone changes `waiting`. Nothing resets
    // `released`, so once it is set a later held sign-in passes straight through.
    bool hold = false;
    bool released = false;
    bool waiting = false;
};

// The order of the members matters: `defaults` takes its path from `folder`, and `signIn` is given
// the `keychain` made just above it.
struct ConnectorFixture {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<RecordingSignIn> signIn = std::make_shared<RecordingSignIn>(keychain);

    // The card works on the fixture's defaults, so the fixture has to outlive it; the tests
    // declare it first. The card is returned once its first reading of the keyring is over, so its
    // rows can be checked right away.
    std::unique_ptr<MCPConnectorsCard> card()
    {
        auto made = std::make_unique<MCPConnectorsCard>(
            MCPConnectorsCard::Deps{.defaults = defaults, .keychain = keychain, .signIn = signIn, .clock = nullptr});
        made->resize(640, 400);
        made->show();
        EXPECT_TRUE(waitUntil([&] { return !made->isBusy(); }));
        return made;
    }
};

QWidget* row(QWidget* card, const QString& id)
{
    return card->findChild<QWidget*>(u"connector." + id);
}

// A missing row or button gives an empty string, so the test fails on a plain comparison and not
// on a null pointer.
QString buttonText(QWidget* under, const QString& name)
{
    auto* button = under ? under->findChild<QAbstractButton*>(name) : nullptr;
    return button ? button->text() : QString();
}

// Two answers are checked for each address: whether Save is on, and whether the address is refused
// in words. They differ on purpose, since an empty address or a blank name keeps Save off with no
// complaint about the address.
TEST(MCPConnectorEditor, SaveStaysOffUntilANameAndAnHTTPSAddressAreGiven)
{
    struct Case {
        const char* name;
        const char* url;
        const char* clientID;
        bool saves;
        bool refusesURL;
    };
    const Case cases[] = {
        {"Gmail", "https://mcp.example.com/mcp", "client", true, false},
        {"Gmail", " https://mcp.example.com ", "client", true, false},
        {"Local", "http://127.0.0.1:8080/mcp", "client", true, false},
        {"Local", "http://localhost:8080/mcp", "client", true, false},
        {"Local", "http://[::1]:8080/mcp", "client", true, false},
        {"", "https://mcp.example.com", "client", false, false},
        {"   ", "https://mcp.example.com", "client", false, false},
        // No client ID: the server registers one at sign-in.
        {"Gmail", "https://mcp.example.com", "   ", true, false},
        {"Gmail", "", "client", false, false},
        {"Gmail", "http://mcp.example.com/mcp", "client", false, true},
        {"Gmail", "ftp://mcp.example.com", "client", false, true},
        {"Gmail", "mcp.example.com/mcp", "client", false, true},
        {"Gmail", "https://user:pw@mcp.example.com", "client", false, true},
        {"Gmail", "https://", "client", false, true},
    };
    // One editor serves the whole table, so Save has to be worked out again after a field changes:
    // the refused cases follow accepted ones.
    MCPConnectorEditor editor;
    for (const Case& c : cases) {
        editor.field(u"name"_s)->setText(QString::fromUtf8(c.name));
        editor.field(u"url"_s)->setText(QString::fromUtf8(c.url));
        editor.field(u"clientID"_s)->setText(QString::fromUtf8(c.clientID));
        EXPECT_EQ(editor.saveEnabled(), c.saves) << c.name << " " << c.url << " " << c.clientID;
        EXPECT_EQ(MCPConnectorEditor::urlRefusal(QString::fromUtf8(c.url)).has_value(), c.refusesURL) << c.url;
    }
    // The redirect address has a fixed port and path, so a change to either shows up here.
    EXPECT_EQ(editor.findChild<QLabel*>(u"redirect"_s)->text(), u"http://127.0.0.1:8930/mcp/callback"_s);
    EXPECT_EQ(editor.field(u"clientSecret"_s)->echoMode(), QLineEdit::Password);
}

TEST(MCPConnectorEditor, TheIdComesFromTheNameAndScopesSplitAtSpacesOnly)
{
    const QString eighty(80, u'a');
    // The name is put in lower case, and a run of other characters becomes one dash, with none
    // left at the ends. Accented letters stay. The result is cut at 40 characters, and a name with
    // nothing usable in it, such as !!!, becomes "job".
    const std::pair<QString, QString> names[] = {
        {u"Google Workspace"_s, u"google-workspace"_s},
        {u"  Mail!! "_s, u"mail"_s},
        {u"!!!"_s, u"job"_s},
        {eighty, QString(40, u'a')},
        {u"Café Ünï"_s, u"café-ünï"_s},
    };
    for (const auto& [name, id] : names)
        EXPECT_EQ(MCPConnectorEditor::definition(name, u"https://x"_s, u"c"_s, QString()).id, id) << name.toStdString();
    // Tabs and spaces round the address go, but scopes are parted at spaces alone: the comma and
    // the inner tab stay inside their scopes. The double space and the trailing one add no empty
    // scope.
    const MCPConnectorDefinition made = MCPConnectorEditor::definition(
        u" Gmail "_s, u"\thttps://mcp.example.com "_s, u" client "_s, u"gmail.readonly,drive  cal\tendar "_s);
    EXPECT_EQ(made.name, u"Gmail"_s);
    EXPECT_EQ(made.url, u"https://mcp.example.com"_s);
    EXPECT_EQ(made.clientID, u"client"_s);
    EXPECT_EQ(made.scopes, (QStringList{u"gmail.readonly,drive"_s, u"cal\tendar"_s}));
    EXPECT_TRUE(MCPConnectorEditor::definition(u"x"_s, u"https://x"_s, u"c"_s, u"   "_s).scopes.isEmpty());
}

// One connector is followed through its whole life: saved, signed in to, failing to reconnect,
// removed. The later steps rely on the state left by the earlier ones.
TEST(MCPConnectorsCard, AConnectorIsAddedSignedInToAndRemovedWithBothItsItems)
{
    ConnectorFixture f;
    auto card = f.card();
    EXPECT_TRUE(card->findChild<QLabel*>(u"empty"_s));

    card->openEditor();
    MCPConnectorEditor* editor = card->editor();
    ASSERT_TRUE(editor);
    editor->field(u"name"_s)->setText(u"Gmail (work)"_s);
    editor->field(u"url"_s)->setText(u"https://mcp.example.com/mcp"_s);
    editor->field(u"clientID"_s)->setText(u"client-7"_s);
    editor->field(u"clientSecret"_s)->setText(u" s3cret "_s);
    editor->field(u"scopes"_s)->setText(u"gmail.readonly drive.readonly"_s);
    editor->save();
    // Two things have to end: the sign-in, and the card's reading of the keyring that tells it the
    // connector is connected.
    ASSERT_TRUE(waitUntil([&] { return !card->connecting() && !card->isBusy(); }));

    // The name "Gmail (work)" has become the id gmail-work. Two spaces stand on either side of
    // s3cret because the recorder's separator is followed by the secret's own space. The comma
    // between the scopes comes from the recorder too.
    EXPECT_EQ(f.signIn->calls, QStringList{u"gmail-work https://mcp.example.com/mcp client-7  s3cret  gmail.readonly,drive.readonly"_s});
    // The secret goes to the keyring as typed, never into the defaults file.
    EXPECT_EQ(f.keychain->items.value(u"quillmar.mcp.secret.gmail-work"_s), QByteArray(" s3cret "));
    // The settings are flushed to disk first; otherwise the file might lack a secret that was
    // still waiting in memory to be written.
    f.defaults.sync();
    QFile file(f.defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret"));
    EXPECT_EQ(card->definitions().size(), 1);
    EXPECT_FALSE(card->error());
    EXPECT_TRUE(card->isConnected(u"gmail-work"_s));
    EXPECT_EQ(buttonText(row(card.get(), u"gmail-work"_s), u"connect"_s), u"Reconnect"_s);

    // A failed reconnect keeps the connection and says why.
    f.signIn->failure = u"Sign-in was cancelled or timed out."_s;
    // The same recorder now throws, without touching the connection it stored on the first call.
    card->connectTo(card->definitions().first());
    ASSERT_TRUE(waitUntil([&] { return !card->connecting() && !card->isBusy(); }));
    EXPECT_EQ(card->error(), std::optional(u"Sign-in was cancelled or timed out."_s));
    EXPECT_TRUE(card->isConnected(u"gmail-work"_s));
    auto* errorLine = card->findChild<QLabel*>(u"error"_s);
    ASSERT_TRUE(errorLine);
    EXPECT_EQ(errorLine->text(), u"Sign-in was cancelled or timed out."_s);

    // A real click, so the wiring from the button to the removal is tested as well.
    QTest::mouseClick(row(card.get(), u"gmail-work"_s)->findChild<QAbstractButton*>(u"remove"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy(); }));
    EXPECT_TRUE(card->definitions().isEmpty());
    // The connection goes first and then the secret. The exact list would also show a repeated
    // removal or one under a wrong account.
    EXPECT_EQ(f.keychain->removed, (QStringList{u"quillmar.mcp.gmail-work"_s, u"quillmar.mcp.secret.gmail-work"_s}));
    EXPECT_TRUE(f.keychain->items.isEmpty());
}

// Through the program's own sign-in, a server that names another server's sign-in settings is
// refused before the browser opens, and the card says why in words.
TEST(MCPConnectorsCard, ASignInForAnotherServerIsRefusedInWords)
{
    ConnectorFixture f;
    quillmar::testing::OAuthFake fake;
    // The server says its settings are for mail.example.com, while the connector's address below
    // is the fake's own /mcp. This mismatch is the one thing that stops the sign-in.
    fake.protectedResource = QJsonObject{{u"resource"_s, u"https://mail.example.com/mcp"_s},
                                         {u"authorization_servers"_s, QJsonArray{fake.url(u"/as"_s)}}};
    bool opened = false;
    // The card is built by hand because it needs the real sign-in, not the fixture's recorder.
    // Port 0 lets the system pick a free port for the callback, so tests running side by side
    // don't collide.
    auto card = std::make_unique<MCPConnectorsCard>(MCPConnectorsCard::Deps{
        .defaults = f.defaults,
        .keychain = f.keychain,
        .signIn = std::make_shared<runtime::MCPSignIn>(MCPOAuthCoordinator::Options{
            .port = 0, .openBrowser = [&](const QUrl&) { opened = true; }, .keychain = f.keychain, .clock = nullptr}),
        .clock = nullptr});
    card->resize(640, 400);
    card->show();
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy(); }));
    card->openEditor();
    MCPConnectorEditor* editor = card->editor();
    ASSERT_TRUE(editor);
    editor->field(u"name"_s)->setText(u"Notes"_s);
    editor->field(u"url"_s)->setText(fake.url(u"/mcp"_s));
    editor->field(u"clientID"_s)->setText(u"client-1"_s);
    editor->save();
    ASSERT_TRUE(waitUntil([&] { return !card->connecting() && !card->isBusy(); }));
    const QString refusal = u"Couldn't read that server's OAuth settings. Its sign-in settings are for another server, "
                            u"https://mail.example.com/mcp, not for "_s + fake.url(u"/mcp"_s) + u'.';
    EXPECT_EQ(card->error(), std::optional(refusal));
    auto* errorLine = card->findChild<QLabel*>(u"error"_s);
    ASSERT_TRUE(errorLine);
    EXPECT_EQ(errorLine->text(), refusal);
    // The refusal has to come before the browser step, so the callback that sets this flag must
    // not have run.
    EXPECT_FALSE(opened);
    // The connector stays in the list after the refusal; it is just not connected.
    EXPECT_FALSE(card->isConnected(card->definitions().first().id));
}

// Three connectors differ in their expiry and refresh token alone, so the line under each row can
// be put down to those two values.
TEST(MCPConnectorsCard, ARunOutTokenIsRenewedOnItsNextUseAndTheRowSaysSo)
{
    ConnectorFixture f;
    quillmar::testing::OAuthFake fake;
    // The fake is told that refresh-0 is the current refresh token, which is the one the "renews"
    // connector holds.
    fake.lastRefreshToken = u"refresh-0"_s;
    // The clock stands still, so the expiry times below keep their distance from "now" however
    // slowly the test runs.
    ManualClock clock{Date::fromUnixSeconds(1'750'000'000)};
    // Starts from the common connection and replaces its client and endpoints with the fake's, so
    // that a renewal reaches a server able to answer it.
    const auto stored = [&](const QString& id, std::optional<QString> refreshToken, double expiresIn) {
        MCPConnection connection = connectionFor(id, fake.url(u"/mcp"_s));
        connection.clientID = fake.clientID;
        connection.authorizationEndpoint = fake.url(u"/authorize"_s);
        connection.tokenEndpoint = fake.url(u"/token"_s);
        connection.refreshToken = std::move(refreshToken);
        connection.expiresAt = clock.now().addingSeconds(expiresIn);
        f.keychain->items.insert(MCPConnectorStore::connectionAccount(id), connection.storedForm());
    };
    MCPConnectorStore store(f.defaults, f.keychain);
    for (const QString& id : {u"fresh"_s, u"renews"_s, u"stale"_s})
        store.upsert(MCPConnectorDefinition{.id = id, .name = id, .url = fake.url(u"/mcp"_s), .clientID = fake.clientID,
                                            .scopes = {}});
    // "fresh" has an hour left and gets no line. "renews" ran out five seconds ago but has a
    // refresh token. "stale" has none, and its remaining 30 seconds already count as run out, so
    // the card leaves a margin before the real expiry.
    stored(u"fresh"_s, u"refresh-9"_s, 3600);
    stored(u"renews"_s, u"refresh-0"_s, -5);
    stored(u"stale"_s, std::nullopt, 30);

    auto card = std::make_unique<MCPConnectorsCard>(
        MCPConnectorsCard::Deps{.defaults = f.defaults, .keychain = f.keychain, .signIn = f.signIn, .clock = &clock});
    card->show();
    // Waiting for the last connector as well makes sure that the keyring has really been read, and
    // not merely that the card is idle.
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && card->isConnected(u"stale"_s); }));
    const auto tokenLine = [&](const QString& id) {
        auto* line = row(card.get(), id)->findChild<QLabel*>(u"token"_s);
        return line ? line->text() : QString();
    };
    EXPECT_EQ(tokenLine(u"fresh"_s), QString());
    EXPECT_EQ(tokenLine(u"renews"_s), MCPConnectorsCard::kTokenRenewsOnNextUse);
    EXPECT_EQ(tokenLine(u"stale"_s), MCPConnectorsCard::kTokenExpired);

    // The next use (a worker given the connector) renews it; the card, shown again, says nothing more.
    const std::optional<QString> token =
        quillmar::tests::runWithin(MCPOAuthCoordinator::validAccessToken(u"renews"_s, f.keychain, clock));
    EXPECT_EQ(token, std::optional(fake.lastAccessToken));
    // Exactly one grant: the renewal just above. Showing the card did not renew the token by
    // itself.
    EXPECT_EQ(fake.refreshGrants, 1);
    // The token was renewed behind the card's back. Hiding and showing it makes it read the
    // keyring again.
    card->hide();
    card->show();
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy(); }));
    EXPECT_EQ(card->tokenState(u"renews"_s), std::optional(MCPConnectorsCard::TokenState::valid));
    EXPECT_EQ(tokenLine(u"renews"_s), QString());
    // Nothing renewed this one and the clock has not moved, so its line has to stay.
    EXPECT_EQ(tokenLine(u"stale"_s), MCPConnectorsCard::kTokenExpired);
}

TEST(MCPConnectorsCard, OneSignInIsFollowedAtATimeAndAnEmptySecretKeepsTheStoredOne)
{
    ConnectorFixture f;
    MCPConnectorStore store(f.defaults, f.keychain);
    store.upsert({u"first"_s, u"First"_s, u"https://one.example.com"_s, u"c1"_s, {}});
    store.upsert({u"second"_s, u"Second"_s, u"https://two.example.com"_s, u"c2"_s, {}});
    // The second connector alone has a stored secret, which the recorded call below is expected to
    // carry.
    f.keychain->items.insert(u"quillmar.mcp.secret.second"_s, "kept");
    auto card = f.card();
    f.signIn->hold = true;
    card->connectTo(card->definitions()[0]);
    // Checked with no wait: the card marks the connector before connectTo() first gives up
    // control, so the progress shows at once.
    EXPECT_EQ(card->connecting(), std::optional(u"first"_s));
    EXPECT_TRUE(row(card.get(), u"first"_s)->findChild<QWidget*>(u"progress"_s));

    // The second is refused while the first waits for the browser; the first goes on.
    card->saveAndConnect(card->definitions()[1], QString());
    // The first sign-in is still held open at this point. The card follows the latest attempt, so
    // connecting() empties when the second is refused.
    ASSERT_TRUE(waitUntil([&] { return !card->connecting(); }));
    EXPECT_EQ(card->error(), std::optional(u"Another sign-in is already open. Finish or cancel it first."_s));
    // The empty secret passed in was taken as "unchanged", so the stored one, "kept", went out.
    // The space at the end is there because the scopes are empty.
    EXPECT_EQ(f.signIn->calls.last(), u"second https://two.example.com c2 kept "_s);
    // Saving a known id replaces its entry in place, so the order of the list stays the same.
    EXPECT_EQ(card->definitions().last().id, u"second"_s);

    f.signIn->released = true;
    // The first sign-in is no longer the one being followed, yet its connection still has to reach
    // its row when it ends.
    ASSERT_TRUE(waitUntil([&] { return card->isConnected(u"first"_s) && !card->isBusy(); }));
    EXPECT_FALSE(card->isConnected(u"second"_s));
    EXPECT_EQ(buttonText(row(card.get(), u"first"_s), u"connect"_s), u"Reconnect"_s);
    EXPECT_EQ(buttonText(row(card.get(), u"second"_s), u"connect"_s), u"Connect"_s);
}

// The address goes straight into the store, past the editor that would have refused it, so the
// card has to check it again at sign-in.
TEST(MCPConnectorsCard, AStoredAddressThatIsNotHTTPSNeverReachesTheSignIn)
{
    ConnectorFixture f;
    MCPConnectorStore(f.defaults, f.keychain).upsert({u"odd"_s, u"Odd"_s, u"ftp://files.example.com"_s, u"c"_s, {}});
    auto card = f.card();
    card->connectTo(card->definitions().first());
    ASSERT_TRUE(waitUntil([&] { return !card->connecting(); }));
    EXPECT_EQ(card->error(), std::optional(MCPConnectorsCard::kInvalidURL));
    EXPECT_TRUE(f.signIn->calls.isEmpty());
}

// ---------------------------------------------------------------------------------------
// Skill packs

SkillPackManifest manifest(const QString& url, std::optional<qint64> importedAt, SkillPack::SyncMode mode,
                           qsizetype skills = 2)
{
    SkillPackManifest made;
    made.pack.id = SkillPack::slug(url);
    made.pack.url = url;
    made.pack.syncMode = mode;
    made.pack.lastImportedCommit = u"3f9c2ab0d1"_s;
    // Without a time the pack counts as never imported, which matters to the order of the list.
    if (importedAt)
        made.pack.lastImportedAt = Date::fromUnixSeconds(*importedAt);
    for (qsizetype index = 0; index < skills; ++index) {
        Skill skill;
        skill.id = u"skill-"_s + QString::number(index);
        skill.name = skill.id;
        made.skills.append(skill);
    }
    return made;
}

// The packs on "disk", an update answer per id, and every call; an import answers with its
// manifest or throws what it is given.
class RecordingCentre final : public runtime::ISkillPackCenter {
public:
    // The co_return after the throw is never reached, but it makes this a coroutine. The error is
    // therefore delivered when the task is awaited, not thrown out of the call itself.
    QCoro::Task<runtime::PluginInspection> inspectPlugin(PluginInstallRequest) override
    {
        throw Error(0, u"not here"_s);
        co_return runtime::PluginInspection{};
    }
    QList<Skill> mergingPackSkills(const QList<Skill>& skills) const override { return skills; }
    QList<Skill> skillsForStaging(const QList<Skill>& skills, const std::optional<QString>&) const override
    {
        return skills;
    }
    QCoro::Task<SkillPackManifest> importPack(QString url, QString ref, SkillPack::SyncMode mode) override
    {
        // The arguments are recorded as handed over, before any trimming here, with brackets that
        // make spaces round the ref visible.
        calls.append(u"import "_s + url + u" [" + ref + u"] " + rawValue(mode));
        if (hold) {
            // Unlike the sign-in above, which waits for `released`, this one goes on when the test
            // turns `hold` off again.
            while (hold)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        // Looked at after the hold, so a test can decide on success or failure while the import is
        // already running.
        if (importFailure)
            std::rethrow_exception(importFailure);
        // Adding the number of calls makes a later import newer than the ones before it, and
        // 1'800'000'000 is far past the small times the tests give their own packs. A fresh import
        // therefore sorts first.
        SkillPackManifest made = manifest(text::trimmed(url), 1'800'000'000 + calls.size(), mode, 3);
        made.pack.ref = text::trimmed(ref);
        // Importing an address again replaces its pack and does not list it twice. The new entry
        // goes to the end, so the packs before it keep their order.
        packs.removeIf([&](const SkillPackManifest& stored) { return stored.pack.id == made.pack.id; });
        packs.append(made);
        co_return made;
    }
    QCoro::Task<bool> checkForUpdate(SkillPackManifest checked) override
    {
        calls.append(u"check "_s + checked.pack.id);
        co_return moved.contains(checked.pack.id);
    }
    void removePack(const QString& id) override
    {
        calls.append(u"remove "_s + id);
        packs.removeIf([&](const SkillPackManifest& stored) { return stored.pack.id == id; });
    }
    QList<SkillPackManifest> installedManifests() const override { return packs; }
    // Not a coroutine: the refusal is thrown straight at the caller, before the stored flag is
    // touched. On success the stored pack changes and a copy is returned.
    SkillPackManifest setEnabled(bool enabled, const QString& id) override
    {
        if (refuseWrites)
            throw Error(0, u"read-only"_s);
        for (SkillPackManifest& stored : packs)
            if (stored.pack.id == id) {
                stored.pack.enabled = enabled;
                return stored;
            }
        throw Error(0, u"no such pack"_s);
    }
    QList<SkillPackManifest> packs;
    QSet<QString> moved;
    QStringList calls;
    std::exception_ptr importFailure;
    bool refuseWrites = false;
    bool hold = false;
};

// Picks the update checks out of the log, in order, so a test can compare them without regard to
// imports and removals.
QStringList checks(const QStringList& calls)
{
    QStringList out;
    for (const QString& call : calls)
        if (call.startsWith(u"check "))
            out.append(call);
    return out;
}

TEST(SkillPackWording, FailureSentencesSummariesDetailsAndSkippedNotes)
{
    // The generic parameter keeps the error's own type inside the exception pointer, which is what
    // the choice of sentence depends on.
    const auto failure = [](auto error) { return SkillPacksCard::failureMessage(std::make_exception_ptr(error)); };
    // 33554432 bytes are 32 times 1024 times 1024, which the sentence gives as 32 MB.
    EXPECT_EQ(failure(SkillPackError::exceededMaxBytes(33554432)),
              u"That repository is larger than 32 MB \u2014 too large to scan for skills."_s);
    EXPECT_EQ(failure(SkillPackError::invalidRef(u"feature branch"_s)),
              u"\u201cfeature branch\u201d isn't a valid branch or commit."_s);
    // An error that isn't a SkillPackError gets the general sentence, and its own text is not
    // shown. This holds for the program's own Error as well.
    EXPECT_EQ(failure(std::runtime_error("disk full")), u"Couldn't install this pack."_s);
    EXPECT_EQ(failure(Error(3, u"some other sentence"_s)), u"Couldn't install this pack."_s);
    EXPECT_EQ(failure(SkillPackError::gitFailed(u"skill packs are unavailable on this computer"_s)),
              u"git failed: skill packs are unavailable on this computer"_s);

    SkillPackManifest one = manifest(u"https://github.com/o/r"_s, 1, SkillPack::SyncMode::tracked, 1);
    EXPECT_EQ(SkillPacksCard::importSummary(one), u"Installed github.com-o-r \u2014 1 skill available to new workers."_s);
    // With no skills the wording goes back to the plural; the singular belongs to exactly one.
    one.skills.clear();
    EXPECT_EQ(SkillPacksCard::importSummary(one), u"Installed github.com-o-r \u2014 0 skills available to new workers."_s);

    SkillPackManifest twelve = manifest(u"https://github.com/o/r"_s, 1, SkillPack::SyncMode::tracked, 12);
    twelve.pack.ref = u"main"_s;
    // The commit 3f9c2ab0d1 is cut to seven characters. Further down, an empty ref drops out
    // together with its dot, a commit of five characters is shown whole, and "off" comes last.
    EXPECT_EQ(SkillPacksCard::packDetails(twelve), u"12 skills \u00b7 main \u00b7 3f9c2ab"_s);
    twelve.pack.ref.clear();
    twelve.pack.enabled = false;
    twelve.pack.lastImportedCommit = u"3f9c2"_s;
    EXPECT_EQ(SkillPacksCard::packDetails(twelve), u"12 skills \u00b7 3f9c2 \u00b7 off"_s);

    // Builds a manifest with one outcome per reason; `included` applies to all of them.
    const auto note = [](QList<std::optional<SkillPackExcludeReason>> reasons, bool included = false) {
        SkillPackManifest made;
        for (const auto& reason : reasons)
            made.outcomes.append({u"f/SKILL.md"_s, std::nullopt, included, reason});
        return SkillPacksCard::skippedNote(made);
    };
    using R = SkillPackExcludeReason;
    // The counts come in a fixed order, malformed, taken, private, whatever order the files had:
    // this input starts with a private one. A reason that doesn't occur is left out.
    EXPECT_EQ(note({R::privateFlag, R::malformed, R::collision, R::privateFlag, R::malformed, R::privateFlag}),
              std::optional(u"Skipped: 2 malformed, 1 name already taken, 3 marked private"_s));
    EXPECT_EQ(note({R::privateFlag, R::privateFlag, R::privateFlag}), std::optional(u"Skipped: 3 marked private"_s));
    EXPECT_EQ(note({std::nullopt, std::nullopt}), std::nullopt);
    // A file that was included is not counted as skipped, even when a reason is attached to it.
    EXPECT_EQ(note({R::malformed}, true), std::nullopt);
}

TEST(SkillPackWording, InstalledNewestFirstAndRecommendedWithoutTheInstalled)
{
    RecordingCentre centre;
    // The times are none, 100, 200, 100 and none. The newest, c, comes first, b and d share 100
    // and keep their order, and the packs without a time, a and e, come last in theirs.
    centre.packs = {manifest(u"https://h/a"_s, std::nullopt, SkillPack::SyncMode::tracked),
                    manifest(u"https://h/b"_s, 100, SkillPack::SyncMode::tracked),
                    manifest(u"https://h/c"_s, 200, SkillPack::SyncMode::pinned),
                    manifest(u"https://h/d"_s, 100, SkillPack::SyncMode::pinned),
                    manifest(u"https://h/e"_s, std::nullopt, SkillPack::SyncMode::pinned)};
    QStringList order;
    for (const SkillPackManifest& pack : SkillPacksCard::installedPacks(centre))
        order.append(pack.pack.id);
    EXPECT_EQ(order, (QStringList{u"h-c"_s, u"h-b"_s, u"h-d"_s, u"h-a"_s, u"h-e"_s}));

    const QList<RecommendedSkillPack>& all = SkillPackCatalog::recommended();
    EXPECT_EQ(SkillPacksCard::recommendedPacks({}), all);
    // An installed address ending in .git still counts as the recommended one without it. The
    // checks here also rely on the catalogue holding exactly two packs.
    EXPECT_EQ(SkillPacksCard::recommendedPacks({manifest(all[0].url + u".git", 1, SkillPack::SyncMode::pinned)}),
              QList<RecommendedSkillPack>{all[1]});
    EXPECT_TRUE(SkillPacksCard::recommendedPacks({manifest(all[0].url, 1, SkillPack::SyncMode::pinned),
                                                  manifest(all[1].url, 2, SkillPack::SyncMode::tracked)})
                    .isEmpty());
    // A centre that has not been configured gives an empty list and raises no error.
    EXPECT_TRUE(SkillPacksCard::installedPacks(*runtime::SkillPackCenter::unconfigured()).isEmpty());
}

TEST(SkillPacksCard, InstallsUpdatesOnlyTrackedPacksStagesAndRemoves)
{
    auto centre = std::make_shared<RecordingCentre>();
    centre->packs = {manifest(u"https://h/tracked"_s, 100, SkillPack::SyncMode::tracked),
                     manifest(u"https://h/pinned"_s, 200, SkillPack::SyncMode::pinned)};
    // The fake would report both packs as moved, so the missing check and the missing button on
    // the pinned one come from its mode alone.
    centre->moved = {u"h-tracked"_s, u"h-pinned"_s};
    SkillPacksCard card(centre);
    card.resize(640, 600);
    card.show();
    ASSERT_TRUE(waitUntil([&] { return !card.isCheckingUpdates(); }));
    EXPECT_EQ(checks(centre->calls), QStringList{u"check h-tracked"_s});
    EXPECT_EQ(card.packsWithUpdate(), QSet<QString>{u"h-tracked"_s});
    EXPECT_TRUE(card.findChild<QWidget*>(u"pack.h-tracked"_s)->findChild<QAbstractButton*>(u"update"_s));
    EXPECT_FALSE(card.findChild<QWidget*>(u"pack.h-pinned"_s)->findChild<QAbstractButton*>(u"update"_s));

    // Spaces only: nothing to install.
    card.urlField()->setText(u"   "_s);
    EXPECT_FALSE(card.findChild<QAbstractButton*>(u"install"_s)->isEnabled());
    // Called directly, past the disabled button, so install() has to refuse a blank address by
    // itself.
    card.install();
    EXPECT_FALSE(centre->calls.join(u'\n').contains(u"import"_s));

    // The address is trimmed, the ref handed over as typed; a success empties the form.
    centre->calls.clear();
    card.urlField()->setText(u"  https://h/new \n"_s);
    card.refField()->setText(u" main"_s);
    card.install();
    ASSERT_TRUE(waitUntil([&] { return !card.installing() && !card.isCheckingUpdates(); }));
    // The space before main inside the brackets is the one that was typed. A pack installed from
    // the form is tracked.
    EXPECT_EQ(centre->calls.first(), u"import https://h/new [ main] tracked"_s);
    EXPECT_TRUE(card.urlField()->text().isEmpty() && card.refField()->text().isEmpty());
    ASSERT_TRUE(card.lastImport());
    EXPECT_EQ(card.findChild<QWidget*>(u"summary"_s)->findChild<QLabel*>(u"text"_s)->text(),
              u"Installed h-new \u2014 3 skills available to new workers."_s);

    // An update that fails keeps the summary and adds the failure.
    centre->importFailure = std::make_exception_ptr(SkillPackError::refUnresolvable(u"main\u0007"_s));
    // A new pack is added at the end, so the first one is still h-tracked.
    card.update(centre->packs.first());
    ASSERT_TRUE(waitUntil([&] { return !card.installing(); }));
    EXPECT_TRUE(card.lastImport());
    // The card's own failure text keeps the control character; it is dropped where the label is
    // filled.
    EXPECT_EQ(card.failure(), std::optional(u"The remote has no \u201cmain\u0007\u201d to import."_s));
    // Shown without its control character.
    EXPECT_EQ(card.findChild<QWidget*>(u"failure"_s)->findChild<QLabel*>(u"text"_s)->text(),
              u"The remote has no \u201cmain\u201d to import."_s);

    // A staging write that fails leaves the switch where the stored flag is.
    centre->refuseWrites = true;
    // The centre throws here, and the card has to take that in and show the stored flag, which is
    // still on.
    card.setStaged(centre->packs.first(), false);
    EXPECT_TRUE(card.findChild<QWidget*>(u"pack.h-tracked"_s)->findChild<SwitchToggle*>(u"staged"_s)->isChecked());
    centre->refuseWrites = false;
    card.setStaged(centre->packs.first(), false);
    // The row is looked up again after the write, since the card may have built it anew.
    auto* entry = card.findChild<QWidget*>(u"pack.h-tracked"_s);
    EXPECT_FALSE(entry->findChild<SwitchToggle*>(u"staged"_s)->isChecked());
    EXPECT_TRUE(entry->findChild<QLabel*>(u"details"_s)->text().endsWith(u"off"_s));

    const int before = card.revision();
    card.remove(centre->packs.first());
    // One removal raises the revision by exactly one, so whoever follows it is told once.
    EXPECT_EQ(card.revision(), before + 1);
    EXPECT_FALSE(card.findChild<QWidget*>(u"pack.h-tracked"_s));
    // The removal is followed by another look for updates, and the mark of the removed pack has to
    // be gone after it.
    ASSERT_TRUE(waitUntil([&] { return !card.isCheckingUpdates(); }));
    EXPECT_FALSE(card.packsWithUpdate().contains(u"h-tracked"_s));
}

TEST(SkillPacksCard, RecommendedInstallFillsTheFormAndOneInstallRunsAtATime)
{
    auto centre = std::make_shared<RecordingCentre>();
    SkillPacksCard card(centre);
    card.show();
    const RecommendedSkillPack first = SkillPackCatalog::recommended().first();
    // Text left over from an earlier attempt, to show that a recommended install clears the ref
    // and doesn't import that branch.
    card.refField()->setText(u"stale"_s);
    centre->hold = true;
    card.installRecommended(first);
    EXPECT_TRUE(card.installing());
    EXPECT_EQ(card.urlField()->text(), first.url);
    EXPECT_TRUE(card.refField()->text().isEmpty());
    // The form's button and those of the recommended rows share one name, so this loop covers them
    // all.
    for (QAbstractButton* install : card.findChildren<QAbstractButton*>(u"install"_s))
        EXPECT_FALSE(install->isEnabled());
    card.install();
    // No pack is installed yet, so no update check is in the log, and a single entry means that
    // the second install() did nothing.
    EXPECT_EQ(centre->calls.size(), 1);

    // Set while the import is still held; the fake looks at it when the hold ends, so the running
    // import fails.
    centre->importFailure = std::make_exception_ptr(SkillPackError::plain(SkillPackErrorCode::hostUnresolvable));
    centre->hold = false;
    ASSERT_TRUE(waitUntil([&] { return !card.installing(); }));
    // The address stays in the form after a failure, which is why the plain install() below can
    // try again without filling it in.
    EXPECT_EQ(card.urlField()->text(), first.url);
    EXPECT_TRUE(card.findChild<QWidget*>(u"recommended."_s + SkillPack::slug(first.url)));

    centre->importFailure = nullptr;
    card.install();
    ASSERT_TRUE(waitUntil([&] { return !card.installing(); }));
    EXPECT_FALSE(card.findChild<QWidget*>(u"recommended."_s + SkillPack::slug(first.url)));
    card.installRecommended(SkillPackCatalog::recommended().last());
    ASSERT_TRUE(waitUntil([&] { return !card.installing(); }));
    // This is the name of the whole section, without the dot and slug of a row. With both packs
    // installed the section itself is gone.
    EXPECT_FALSE(card.findChild<QWidget*>(u"recommended"_s));
}

// The pressed Install turns off and its row goes while the import runs: the keyboard waits in
// the card's address field, then lands on the installed pack's row; after a failure it stays in
// the address to mend it.
TEST(SkillPacksCard, InstallKeepsTheKeyboardInTheCard)
{
    auto centre = std::make_shared<RecordingCentre>();
    SkillPacksCard card(centre);
    card.show();
    card.activateWindow();
    // Qt reports no focus widget unless one of the program's windows is active, so the focus
    // checks below would mean nothing without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
    const RecommendedSkillPack first = SkillPackCatalog::recommended().first();
    auto* row = card.findChild<QWidget*>(u"recommended."_s + SkillPack::slug(first.url));
    ASSERT_NE(row, nullptr);
    auto* install = row->findChild<QAbstractButton*>(u"install"_s);
    // click() does not move the focus as a mouse would, so the button is given it by hand to start
    // from the state after a real press.
    install->setFocus();
    centre->hold = true;
    install->click();
    ASSERT_TRUE(card.installing());
    // A disabled button can't keep the focus, and Qt would pass it on to some other widget; the
    // card has to choose the address field.
    EXPECT_EQ(QApplication::focusWidget(), card.urlField());

    centre->importFailure = std::make_exception_ptr(SkillPackError::plain(SkillPackErrorCode::hostUnresolvable));
    centre->hold = false;
    ASSERT_TRUE(waitUntil([&] { return !card.installing(); }));
    EXPECT_EQ(QApplication::focusWidget(), card.urlField());

    centre->importFailure = nullptr;
    // The focus is moved away from the address field first, so that the landing on the new row is
    // not owed to where it was before.
    card.findChild<QAbstractButton*>(u"install"_s)->setFocus();
    card.install();
    ASSERT_TRUE(waitUntil([&] { return !card.installing(); }));
    ASSERT_TRUE(card.lastImport());
    const QString installed = u"pack."_s + card.lastImport()->pack.id;
    // The row appears and takes the focus some time after the import ends, so this is awaited.
    // isAncestorOf is true for a widget inside the row, not for the row itself. On failure the
    // name of the focused widget is printed.
    EXPECT_TRUE(waitUntil([&] {
        const QWidget* entry = card.findChild<QWidget*>(installed);
        return entry && QApplication::focusWidget() && entry->isAncestorOf(QApplication::focusWidget());
    })) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string());
}

// The runtime's centre, which has no pack service yet: it lists and switches what the packs
// folder holds and installs nothing.
TEST(SkillPacksCard, TheCentreListsAndSwitchesThePacksFolderAndSaysWhyNothingInstalls)
{
    QTemporaryDir folder;
    // The name SkillPacks has to match the folder the centre looks for under the root given to
    // configure(); otherwise the card would list nothing.
    const QString packs = folder.filePath(u"SkillPacks"_s);
    runtime::SkillPackStore(packs).save(manifest(u"https://github.com/team/house-skills"_s, 100,
                                                 SkillPack::SyncMode::pinned));
    // Declared ahead of the centre, so that it outlives the service that is given it.
    const ManualClock clock;
    // The centre is given the health service and nothing that could fetch a pack, which is the
    // state under test.
    auto centre = std::make_shared<runtime::SkillPackCenter>(runtime::SkillPackCenter::Deps{
        .packHealth = std::make_shared<runtime::PackHealthService>(runtime::PackHealthService::Deps{
            .runner = process::CommandRunner::live(), .clock = clock, .storeURL = QString()})});
    centre->configure(folder.path());
    SkillPacksCard card(centre);
    card.show();
    auto* entry = card.findChild<QWidget*>(u"pack.github.com-team-house-skills"_s);
    ASSERT_TRUE(entry);
    entry->findChild<SwitchToggle*>(u"staged"_s)->click();
    // A new store reads the folder on each turn, so the check is of what was written to disk and
    // not of a flag in memory.
    ASSERT_TRUE(waitUntil([&] { return !runtime::SkillPackStore(packs).manifest(u"github.com-team-house-skills"_s).pack.enabled; }));
    // The card's own text follows separately from the write and has to be awaited as well.
    ASSERT_TRUE(waitUntil([&] {
        auto* shown = card.findChild<QWidget*>(u"pack.github.com-team-house-skills"_s);
        return shown && shown->findChild<QLabel*>(u"details"_s)->text().endsWith(u"off"_s);
    }));

    // Both recommended packs are offered although nothing can be installed.
    EXPECT_EQ(card.findChild<QWidget*>(u"recommended"_s)->findChildren<QAbstractButton*>(u"install"_s).size(), 2);
    for (const char* address : {"git@host:x", "file:///tmp/x"}) {
        card.urlField()->setText(QString::fromUtf8(address));
        // Two unusual addresses and a ref that looks like a command-line option all get the same
        // sentence, because there is no service to pass them to.
        card.refField()->setText(u"-upload-pack=touch"_s);
        card.install();
        ASSERT_TRUE(waitUntil([&] { return !card.installing(); }));
        EXPECT_EQ(card.failure(), std::optional(u"git failed: skill packs are unavailable on this computer"_s));
        // As after any failed install here, the address stays in the field.
        EXPECT_EQ(card.urlField()->text(), QString::fromUtf8(address));
    }
    // Without a centre the card lists nothing.
    SkillPacksCard bare(nullptr);
    // A null centre is allowed: the card still opens, and lists nothing.
    bare.show();
    EXPECT_FALSE(bare.findChild<QWidget*>(u"pack.github.com-team-house-skills"_s));
}

// ---------------------------------------------------------------------------------------
// Looks

// The card at 640 wide and just as tall as its content.
void fitHeight(QWidget& card)
{
    // Layout work that is still queued has to be done before the height is measured, and again
    // after the resize, or the picture would show an old layout.
    QApplication::processEvents();
    // No focus ring or caret in the picture.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    // Wrapped text makes the height depend on the width, so the height is asked for at 640. The
    // size hint serves where the layout has no such answer, or gives zero or less.
    const int height = card.hasHeightForWidth() ? card.heightForWidth(640) : -1;
    card.resize(640, height > 0 ? height : card.sizeHint().height());
    QApplication::processEvents();
}

TEST(ConnectorCards, Golden)
{
    for (const bool dark : {false, true}) {
        // The palette is set before any card is built, so the widgets take their colours from the
        // theme of this round.
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        ManualClock clock{Date::fromUnixSeconds(1'800'000'000)};
        // Both bus names belong to no open connection, so the settings of the desktop running the
        // test can't change the picture.
        ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
        // Without animations the picture can't catch a widget halfway through a change.
        environment.setAnimationScale(0);
        ConnectorFixture f;
        MCPConnectorStore store(f.defaults, f.keychain);
        store.upsert({u"gmail-work"_s, u"Gmail (work)"_s, u"https://mcp.example.com/gmail"_s, u"c"_s, {}});
        store.upsert({u"drive"_s, u"Drive"_s, u"https://mcp.example.com/drive"_s, u"c"_s, {}});
        // One connector has a stored connection and the other has none, so both states of a row
        // are in the picture.
        f.keychain->items.insert(u"quillmar.mcp.gmail-work"_s,
                                 connectionFor(u"gmail-work"_s, u"https://mcp.example.com/gmail"_s).storedForm());
        SettingsCard connectors(environment, u"Tool connectors (MCP)"_s, u"puzzlepiece.extension"_s);
        auto* connectorsCard = new MCPConnectorsCard({.defaults = f.defaults, .keychain = f.keychain, .signIn = f.signIn});
        connectors.setContent(connectorsCard);
        connectors.resize(640, 360);
        connectors.show();
        // The rows take their state from the keyring after the card is shown, so measuring and
        // drawing wait until it has been read.
        ASSERT_TRUE(waitUntil([&] { return !connectorsCard->isBusy(); }));
        fitHeight(connectors);
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&connectors),
                                             u"connectors-card-"_s + (dark ? u"dark"_s : u"light"_s));

        auto centre = std::make_shared<RecordingCentre>();
        // This pack is itself a recommended one, so it leaves that section and the other one stays
        // there. Being tracked and reported as moved, it also shows the update button.
        SkillPackManifest staged = manifest(SkillPackCatalog::recommended().last().url, 200,
                                            SkillPack::SyncMode::tracked, 12);
        staged.pack.ref = u"main"_s;
        // The second pack covers the rest: pinned, a single skill, switched off, and with a note
        // on one malformed file.
        SkillPackManifest off = manifest(u"https://github.com/team/house-skills"_s, 100, SkillPack::SyncMode::pinned, 1);
        off.pack.enabled = false;
        off.outcomes = {{u"a/SKILL.md"_s, std::nullopt, false, SkillPackExcludeReason::malformed}};
        // Given with the older pack first, so that the picture also shows the card putting the
        // newest on top.
        centre->packs = {off, staged};
        centre->moved = {staged.pack.id};
        SettingsCard packs(environment, u"Skill packs"_s, u"shippingbox"_s);
        auto* packsCard = new SkillPacksCard(centre);
        packs.setContent(packsCard);
        packs.resize(640, 760);
        packs.show();
        ASSERT_TRUE(waitUntil([&] { return !packsCard->isCheckingUpdates(); }));
        fitHeight(packs);
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&packs),
                                             u"skill-packs-card-"_s + (dark ? u"dark"_s : u"light"_s));
    }
}

} // namespace
} // namespace quillmar::settingsviews::connectortests
