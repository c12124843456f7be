// Run under Xvfb and a private keyring by the connectors settings window test: the program's
// window mode driven as a user would. Ctrl+, opens Settings; on the "Tool connectors (MCP)"
// card "Add a connector" opens the editor, a name, a server address, a client id, a client
// secret and scopes are typed and "Save & connect" is pressed; the sign-in runs through the
// browser the test set in $BROWSER and the card shows the connector connected ("Reconnect").
// Run again on the same home ("again"), the card lists it connected still; with its access
// token run out ("expired"), the row says the next use renews it; "register" adds a second
// connector without a client ID, which the server registers. Prints one "fact: yes|no" line per
// check; exits 0 when every check held.
//
//   quillmar_connectors_settings_probe first|again|expired|register <name> <server URL> <client id> <secret>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Settings/MCPConnectorsCard.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;
using Card = settingsviews::MCPConnectorsCard;

struct Probe {
    QString phase;
    QString name;
    QString url;
    QString clientID;
    QString secret;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void drive(runtime::CompanionRuntime&, app::WindowHost& windows)
    {
        QWidget* settings = e2e::settingsOpened(windows, [this](const char* fact, bool holds) { check(fact, holds); });
        if (!settings)
            return;
        auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
        Card* card = panel ? panel->connectorsCard() : nullptr;
        auto* frame = panel ? panel->findChild<QWidget*>(QStringLiteral("card.connectors")) : nullptr;
        check("tool connectors card shown", card && frame && card->isVisible());
        if (!card)
            return;
        check("card read the keyring", waitFor([&] { return !card->isBusy(); }, 60000));
        settings->activateWindow();
        (void)QTest::qWaitForWindowActive(settings, 10000);
        if (phase == u"again")
            again(card);
        else if (phase == u"expired")
            expired(card);
        else
            first(card);
    }

    // The row of the connector at `index` in the list.
    QWidget* row(Card* card, qsizetype index = 0) const
    {
        const QString wanted = u"connector." + card->definitions().value(index).id;
        for (QWidget* candidate : card->findChildren<QWidget*>())
            if (candidate->objectName() == wanted && candidate->isVisible())
                return candidate;
        return nullptr;
    }

    // The row shows "Reconnect", as a connected one does (a redrawn row shows from the event
    // loop).
    bool readsConnected(Card* card, qsizetype index = 0) const
    {
        QWidget* listed = row(card, index);
        auto* action = listed ? listed->findChild<QAbstractButton*>(QStringLiteral("connect")) : nullptr;
        return action && action->isVisible() && action->text() == u"Reconnect"
               && card->isConnected(card->definitions().value(index).id);
    }

    // The row's line about its access token; empty without one.
    QString tokenLine(Card* card) const
    {
        QWidget* listed = row(card);
        auto* line = listed ? listed->findChild<QLabel*>(QStringLiteral("token")) : nullptr;
        return line && line->isVisible() ? line->text() : QString();
    }

    void first(Card* card)
    {
        const qsizetype before = card->definitions().size();
        check(phase == u"register" ? "one connector listed" : "no connectors yet",
              card->definitions().size() == (phase == u"register" ? 1 : 0));
        auto* add = card->findChild<QAbstractButton*>(QStringLiteral("add"));
        check("add button shown", add && add->isVisible());
        if (!add)
            return;
        QTest::mouseClick(add, Qt::LeftButton);
        settingsviews::MCPConnectorEditor* editor = nullptr;
        check("editor opened", waitFor([&] {
                  editor = card->editor();
                  return editor && editor->isVisible();
              }, 60000));
        if (!editor)
            return;
        (void)QTest::qWaitForWindowActive(editor, 10000);
        auto* redirect = editor->findChild<QLabel*>(QStringLiteral("redirect"));
        check("redirect reads http://127.0.0.1:8930/mcp/callback",
              redirect && redirect->text() == u"http://127.0.0.1:8930/mcp/callback");
        const auto type = [&](const char* field, const QString& text) {
            QLineEdit* edit = editor->field(QString::fromLatin1(field));
            if (!edit)
                return false;
            edit->setFocus();
            QTest::keyClicks(edit, text);
            return true;
        };
        check("fields typed", type("name", name) && type("url", url) && type("clientID", clientID)
                                  && type("clientSecret", secret) && type("scopes", QStringLiteral("mail.read  calendar")));
        check("secret field masked", editor->field(QStringLiteral("clientSecret"))->echoMode() == QLineEdit::Password);
        check("save enabled", editor->saveEnabled());
        QTest::mouseClick(editor->findChild<QAbstractButton*>(QStringLiteral("save")), Qt::LeftButton);
        check("editor closed", waitFor([&] { return !card->editor(); }, 60000));
        check("sign-in ended", waitFor([&] { return !card->connecting() && !card->isBusy(); }, 60000));
        check("no error line", card->findChild<QLabel*>(QStringLiteral("error")) == nullptr);
        check("connector listed", card->definitions().size() == before + 1);
        check("row reads connected", waitFor([&] { return readsConnected(card, before); }, 60000));
        std::printf("connector id: %s\n", qPrintable(card->definitions().value(before).id));
    }

    void again(Card* card)
    {
        check("connector kept", card->definitions().size() == 1 && card->definitions().value(0).name == name);
        check("row reads connected", waitFor([&] { return readsConnected(card); }, 60000));
        check("no error line", card->findChild<QLabel*>(QStringLiteral("error")) == nullptr);
        check("no token line", waitFor([&] { return readsConnected(card) && tokenLine(card).isEmpty(); }, 60000));
    }

    void expired(Card* card)
    {
        check("row reads connected", waitFor([&] { return readsConnected(card); }, 60000));
        check("row says the next use renews its token",
              waitFor([&] { return tokenLine(card) == Card::kTokenRenewsOnNextUse; }, 60000));
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::connectorsSettingsWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 5,
        "usage: quillmar_connectors_settings_probe first|again|expired|register <name> <server URL> <client id> <secret>\n",
        [](const QStringList& given) { return Probe{given[0], given[1], given[2], given[3], given[4]}; });
}
