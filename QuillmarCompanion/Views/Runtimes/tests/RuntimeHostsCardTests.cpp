// The runtime hosts card over a composed runtime whose host registry is the test's own: the
// header, rows and status lines drawn from hosts and health records set in the registry, Forget,
// the form's port (the Port field or "host:port"), and Verify and Re-verify against a loopback SSH
// host on a port of its own, the page kept still meanwhile, and the card's look.

#include "QuillmarCompanion/Views/Runtimes/RuntimeHostsCard.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Remote/RuntimeHealthCenter.h"

#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Platform/QMRelativeDate.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "EventWait.h"
#include "LoopbackSshd.h"
#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "RuntimesFixture.h"
#include "ViewHarness.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmar::runtimeviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;

// Seeds a real host registry inside a composed runtime and reads back what a RuntimeHostsCard over
// the same runtime shows. The HostsCardTest cases set hosts and health records first and build the
// card afterwards, so what they check is drawn from that state. registryWith joins the two halves:
// it returns a maker that the hub fixture runs during its own construction, with the ssh program
// and home folder the suite wants. The LoopbackHostsCardTest cases run real verifications against
// a local sshd; these end asynchronously, so a signal spy is set up before the press and waited on
// after it.
VerifiedRuntimeHost hostNamed(const QString& name, QStringList capabilities, Date verifiedAt)
{
    VerifiedRuntimeHost host;
    // The address differs from the name on purpose: "lab-box" gets "lab-box.tail.example", so a
    // check that mixed up the two would show.
    host.address = name + u".tail.example"_s;
    host.user = u"dev"_s;
    host.identityFile = u"~/.ssh/id_ed25519"_s;
    // This is the name that health records are keyed by and that Forget matches on; the address
    // plays no part in either.
    host.manifest.host = name;
    host.manifest.capabilities = std::move(capabilities);
    host.manifest.arch = u"x86_64"_s;
    host.manifest.os = u"Debian"_s;
    host.verifiedAt = verifiedAt;
    // A host made here counts as verified, yet whether it reads as ready still depends on its
    // capabilities: "terminal" without "node" is not enough.
    host.ok = true;
    return host;
}

// Leaves the failure fields alone, so a record made here describes a host that is not failing. No
// lastSeen means the host was never reached. Latency is in seconds: 0.042 is drawn as "42 ms".
RuntimeHostHealth healthOf(const QString& name, std::optional<Date> lastSeen, std::optional<double> latency = {},
                           qint64 agentCount = 0)
{
    RuntimeHostHealth health;
    health.hostID = name;
    health.lastSeen = lastSeen;
    health.latency = latency;
    health.agentCount = agentCount;
    return health;
}

// Returns a maker instead of a registry because the registry needs the defaults, clock and folder
// of a base fixture that does not exist yet. The maker keeps its own copies of both strings, as it
// runs after this function has returned. An empty home means the "home" folder inside the base
// fixture's folder.
RuntimesHubFixture::RegistryMaker registryWith(QString sshProgram = u"/usr/bin/ssh"_s, QString home = {})
{
    return [sshProgram, home](runtime::tests::RuntimeFixture& base) {
        // The registry shares the defaults and clock of the runtime it is composed into, while the
        // live runner means that a verification starts the given ssh program as a real process.
        return std::make_shared<runtime::RuntimeHostRegistry>(runtime::RuntimeHostRegistry::Deps{
            .defaults = *base.defaults,
            .runner = process::CommandRunner::live(),
            .clock = base.clock,
            .sshProgram = sshProgram,
            .homeFolder = home.isEmpty() ? base.folder.filePath(u"home"_s) : home});
    };
}

struct HostsCardTest : ::testing::Test {
    // Must stay the first member: the two initializers below read its clock, and members are
    // destroyed in reverse, so the environment goes before the hub.
    RuntimesHubFixture hub{registryWith()};
    std::unique_ptr<ui::QMEnvironment> environment = quietEnvironment(hub.base.clock);
    // Read once, so all the offsets in a test count from the same instant.
    Date now = hub.base.clock.now();
};

// The card is shown first because Qt reports a child as not visible until its window is shown;
// without that the check on the empty label would fail for the wrong reason.
TEST_F(HostsCardTest, WithNoHostsItSaysHowToBegin)
{
    RuntimeHostsCard card(*hub.port, *environment);
    card.show();
    EXPECT_EQ(card.header()->subtitle(), u"move a case onto a box you own"_s);
    EXPECT_TRUE(card.emptyLabel()->isVisible());
    EXPECT_TRUE(card.rows().isEmpty());
}

TEST_F(HostsCardTest, RowsShowReadinessHealthAndTheFactsOfEachHost)
{
    VerifiedRuntimeHost ready = hostNamed(u"lab-box"_s, {u"terminal"_s, u"node"_s}, now.addingSeconds(-600));
    ready.tailnetIP = u"100.64.0.9"_s;
    ready.shimInstalled = true;
    // Verified ok without failures, but without node: not ready.
    VerifiedRuntimeHost nodeless = hostNamed(u"build\u001B[2Jbox"_s, {u"terminal"_s}, now.addingSeconds(-60));
    // Has both capabilities, so its attention colour below can come only from the failed
    // verification and not from a missing "node".
    VerifiedRuntimeHost third = hostNamed(u"spare"_s, {u"terminal"_s, u"node"_s}, now.addingSeconds(-60));
    third.ok = false;
    third.failures = {u"node is missing"_s};
    // The rows are expected in this order, and the checks by index below rely on it.
    hub.registry->setHosts({ready, nodeless, third});
    const RuntimeHostHealth seen = healthOf(u"lab-box"_s, now.addingSeconds(-10), 0.042, 2);
    const RuntimeHostHealth neverSeen = healthOf(u"spare"_s, std::nullopt, std::nullopt, 1);
    // The second host gets no record at all and the third gets one without a lastSeen, so that
    // both ways to "status unknown" are covered.
    hub.registry->healthCenter().setRecords({{u"lab-box"_s, seen}, {u"spare"_s, neverSeen}});

    RuntimeHostsCard card(*hub.port, *environment);
    card.show();
    EXPECT_EQ(card.header()->subtitle(), u"1 of 3 ready"_s);
    EXPECT_FALSE(card.emptyLabel()->isVisible());
    const QList<RuntimeHostRow*> rows = card.rows();
    ASSERT_EQ(rows.size(), 3);
    // The dot's kind is a variant. std::get throws if it holds something other than a colour, so
    // this also checks that these dots are plain coloured ones.
    const auto dotColour = [](RuntimeHostRow* row) { return std::get<QColor>(row->dot()->kind()); };
    EXPECT_EQ(dotColour(rows[0]), ui::QMColor::positive.resolve());
    EXPECT_EQ(dotColour(rows[1]), ui::QMColor::attention.resolve());
    EXPECT_EQ(dotColour(rows[2]), ui::QMColor::attention.resolve());
    // Without failures the detail line is the host's own facts; with one, as in the third row, the
    // failure's text takes its place.
    EXPECT_EQ(rows[0]->detailLabel()->text(), ready.detailLine());
    EXPECT_EQ(rows[2]->detailLabel()->text(), u"node is missing"_s);

    // Builds the expected phrase with the formatter and the instant used for the data, so the test
    // does not fix the wording of relative dates.
    const auto verified = [&](const VerifiedRuntimeHost& host) -> QString {
        return u"\u00B7 verified "_s
               + ui::QMRelativeDate::format(host.verifiedAt, now, ui::QMRelativeDate::Presentation::named);
    };
    // Follows the first record through: 0.042 s times 1000 gives "42 ms", an agent count of 2
    // gives "2 workers", and the tailnet address and installed shim each add a part. The order of
    // the parts is checked too.
    EXPECT_EQ(rows[0]->shownStatusParts(), (QStringList{u"42 ms \u00B7 Healthy"_s, verified(ready), u"\u00B7 2 workers"_s,
                                                         u"\u00B7 tailnet 100.64.0.9"_s, u"\u00B7 shim installed"_s}));
    // No record, and a record that yields no phrase (never seen, not failing), read alike; no
    // tailnet address, no text for it; one worker, no plural.
    EXPECT_EQ(rows[1]->shownStatusParts(),
              (QStringList{u"status unknown"_s, verified(nodeless), u"\u00B7 shim ships on first spawn"_s}));
    EXPECT_EQ(rows[2]->shownStatusParts(), (QStringList{u"status unknown"_s, verified(third), u"\u00B7 1 worker"_s,
                                                         u"\u00B7 shim ships on first spawn"_s}));
    // What a host reported is shown as plain text, its control characters as marks.
    for (QLabel* label : rows[1]->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QChar(0x1B)));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    // The accessible name gets the same treatment as the visible text: the escape character U+001B
    // becomes its visible mark U+241B, which is 0x2400 + 0x1B.
    EXPECT_TRUE(rows[1]->reverifyButton()->accessibleName().contains(u"build\u241B[2Jbox"_s));
}

// A verified host whose sshd refused the last check is red until it is reached again.
TEST_F(HostsCardTest, AHostThatRefusedItsLastCheckIsRed)
{
    // The host has both capabilities and no verification failure, so only its health record can
    // turn the dot red.
    hub.registry->setHosts({hostNamed(u"lab-box"_s, {u"terminal"_s, u"node"_s}, now.addingSeconds(-600))});
    RuntimeHostHealth refused;
    refused.hostID = u"lab-box"_s;
    refused.lastSeen = now.addingSeconds(-120);
    // The failure, 5 seconds ago, is later than the last contact, 120 seconds ago. That order is
    // what makes the host count as refusing now.
    refused.lastFailure = now.addingSeconds(-5);
    refused.lastFailureReason = u"Connection refused"_s;
    hub.registry->healthCenter().setRecords({{u"lab-box"_s, refused}});
    RuntimeHostsCard card(*hub.port, *environment);
    card.show();
    ASSERT_EQ(card.rows().size(), 1);
    EXPECT_EQ(std::get<QColor>(card.rows()[0]->dot()->kind()), ui::QMColor::danger.resolve());

    // The new record replaces the old one whole and carries no failure, so the host that was red
    // is ready again.
    hub.registry->healthCenter().setRecords({{u"lab-box"_s, healthOf(u"lab-box"_s, now)}});
    RuntimeHostsCard again(*hub.port, *environment);
    again.show();
    EXPECT_EQ(std::get<QColor>(again.rows()[0]->dot()->kind()), ui::QMColor::positive.resolve());
}

TEST_F(HostsCardTest, ForgetRemovesTheRowEveryHostOfThatNameAndItsHealthRecord)
{
    VerifiedRuntimeHost first = hostNamed(u"lab-box"_s, {u"terminal"_s, u"node"_s}, now);
    // Same name at another address: pressing Forget on one of the two rows has to remove both.
    VerifiedRuntimeHost twin = first;
    twin.address = u"10.0.0.7"_s;
    VerifiedRuntimeHost other = hostNamed(u"other"_s, {u"terminal"_s, u"node"_s}, now);
    hub.registry->setHosts({first, twin, other});
    hub.registry->healthCenter().setRecords(
        {{u"lab-box"_s, healthOf(u"lab-box"_s, now)}, {u"other"_s, healthOf(u"other"_s, now)}});
    RuntimeHostsCard card(*hub.port, *environment);
    card.show();
    // A simulated click needs the button to have its place in the layout, so pending layout work
    // is run first.
    settle(card);
    ASSERT_EQ(card.rows().size(), 3);
    QTest::mouseClick(card.rows()[0]->forgetButton(), Qt::LeftButton);
    // The rows are read after pending events have run, so that work queued by the click is done by
    // then.
    QCoreApplication::processEvents();
    // Three rows less the two named "lab-box" leave one.
    ASSERT_EQ(card.rows().size(), 1);
    EXPECT_EQ(card.rows()[0]->host().name(), u"other"_s);
    // Compares the whole stored host and not just its name, so the one that remains must also be
    // unchanged.
    EXPECT_EQ(hub.registry->hosts(), QList<VerifiedRuntimeHost>{other});
    EXPECT_FALSE(hub.registry->healthCenter().records().contains(u"lab-box"_s));
    EXPECT_TRUE(hub.registry->healthCenter().records().contains(u"other"_s));
    EXPECT_EQ(card.header()->subtitle(), u"1 of 1 ready"_s);
}

TEST_F(HostsCardTest, VerifyNeedsAnAddressAndAUserBeyondWhiteSpace)
{
    RuntimeHostsCard card(*hub.port, *environment);
    card.show();
    // One row per reason to keep the button off: a blank address, an empty user, a blank user. The
    // last row shows that spaces around a real address do no harm.
    struct Case {
        QString address;
        QString user;
        bool enabled;
    };
    for (const Case& c : QList<Case>{{u"   "_s, u"dev"_s, false},
                                     {u"lab-box"_s, QString(), false},
                                     {u"lab-box"_s, u" \n"_s, false},
                                     {u" lab-box "_s, u"dev"_s, true}}) {
        card.addressField()->setText(c.address);
        card.userField()->setText(c.user);
        EXPECT_EQ(card.verifyButton()->isEnabled(), c.enabled) << c.address.toStdString() << "|" << c.user.toStdString();
    }
    // Tab walks the form as it reads: address, user, key path, Verify.
    const QList<QWidget*> order = quillmar::tests::tabOrder(&card);
    const QList<QWidget*> form{card.addressField(), card.userField(), card.identityField(), card.verifyButton()};
    QList<qsizetype> places;
    for (QWidget* widget : form)
        places.append(order.indexOf(widget));
    // A widget that Tab does not reach has place -1, and -1 in front would still count as sorted
    // (-1, 4, 5, 6), so it is ruled out separately. Other controls may stand between these four;
    // only their relative order matters.
    EXPECT_TRUE(!places.contains(-1) && std::is_sorted(places.begin(), places.end())) << places.size();
}

TEST_F(HostsCardTest, TheFormTakesAPortInItsFieldOrAfterTheAddress)
{
    // For a refused row the chosen port is 0 as a filler: the loop moves on before it compares
    // address and port.
    struct Case {
        QString address;
        QString port;
        QString host;
        qint64 chosen;
        bool refused;
    };
    // With no port given, 22 is used. The same port given twice is accepted, but 2222 against 22
    // is refused. An IPv6 address needs brackets to carry a port: "[fd00::7]:2200" splits into
    // address and port, while a bare "fd00::7" is taken whole. Text such as "ssh" or "22a" and
    // numbers such as 0 or 70000 are refused.
    for (const Case& c : QList<Case>{{u" lab-box "_s, QString(), u"lab-box"_s, 22, false},
                                     {u"lab-box"_s, u" 2222 "_s, u"lab-box"_s, 2222, false},
                                     {u"lab-box:2222"_s, QString(), u"lab-box"_s, 2222, false},
                                     {u"lab-box:2222"_s, u"2222"_s, u"lab-box"_s, 2222, false},
                                     {u"[fd00::7]:2200"_s, QString(), u"fd00::7"_s, 2200, false},
                                     {u"fd00::7"_s, u"2200"_s, u"fd00::7"_s, 2200, false},
                                     {u"lab-box:2222"_s, u"22"_s, u"lab-box"_s, 0, true},
                                     {u"lab-box:ssh"_s, QString(), u"lab-box"_s, 0, true},
                                     {u"lab-box"_s, u"22a"_s, u"lab-box"_s, 0, true},
                                     {u"lab-box"_s, u"70000"_s, u"lab-box"_s, 0, true},
                                     {u"lab-box"_s, u"0"_s, u"lab-box"_s, 0, true}}) {
        // A static function that works from the two texts alone, so the table runs without a card.
        const RuntimeHostsCard::FormTarget target = RuntimeHostsCard::formTarget(c.address, c.port);
        EXPECT_EQ(target.problem.has_value(), c.refused) << c.address.toStdString() << "|" << c.port.toStdString();
        if (c.refused)
            continue;
        EXPECT_EQ(target.address, c.host) << c.address.toStdString();
        EXPECT_EQ(target.port, c.chosen) << c.address.toStdString() << "|" << c.port.toStdString();
    }
    // A refused port says so before anything runs.
    RuntimeHostsCard card(*hub.port, *environment);
    card.show();
    card.addressField()->setText(u"lab-box:2222"_s);
    card.userField()->setText(u"dev"_s);
    card.portField()->setText(u"22"_s);
    // Calls verify directly. The refusal happens inside the call: right after it the card is not
    // busy, the message is there and the registry has nothing under verification.
    card.verify();
    EXPECT_FALSE(card.isBusy());
    EXPECT_EQ(card.error(), u"The address says port 2222 but the Port field says 22 \u2014 give the port once."_s);
    EXPECT_TRUE(hub.registry->verifying().isEmpty());
}

// The loopback host: an sshd on a port of its own, reached with the form's port. The test's
// home folder holds the host's user key as the default key.
struct LoopbackHostsCardTest : ::testing::Test {
    // The order matters: the sshd must run before its port, program and key can be used, and the
    // key must lie in the home folder before a registry is made over that folder. A skip here
    // keeps the test body from running, so the pointers not yet filled are not used.
    void SetUp() override
    {
        const QString remote = folder.filePath(u"remote"_s);
        QDir().mkpath(remote);
        sshd = std::make_unique<quillmar::tests::LoopbackSshd>(remote);
        if (!sshd->started())
            GTEST_SKIP() << sshd->problem().toStdString();
        // 22 is what the form falls back to, so on that port the tests would pass even if the
        // form's port were ignored.
        ASSERT_NE(sshd->port(), 22);
        const QString home = folder.filePath(u"home"_s);
        QDir().mkpath(home + u"/.ssh"_s);
        ASSERT_TRUE(QFile::copy(sshd->identityFile(), home + u"/.ssh/id_ed25519"_s));
        // OpenSSH refuses a private key that group or others can read, so the copy is limited to
        // its owner.
        QFile(home + u"/.ssh/id_ed25519"_s).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // Made here and not in an initializer, because the ssh program and the home folder are
        // known only now.
        hub = std::make_unique<RuntimesHubFixture>(registryWith(sshd->ssh(), home));
        environment = quietEnvironment(hub->base.clock);
        card = std::make_unique<RuntimeHostsCard>(*hub->port, *environment);
        card->show();
    }

    // Presses Verify (or runs `press`) and waits for the verification to end.
    void verifyAndWait(const std::function<void()>& press)
    {
        // The spy must exist before the press, or a verification that ends during the press would
        // be missed and the wait would run its full 60 seconds.
        QSignalSpy ended(card.get(), &RuntimeHostsCard::verificationEnded);
        press();
        ASSERT_TRUE(waitUntil([&] { return ended.count() > 0; }, 60000));
    }

    // Members are destroyed from the last to the first: the card goes before the environment and
    // hub it refers to, and the sshd before the folder its files are in.
    QTemporaryDir folder;
    std::unique_ptr<quillmar::tests::LoopbackSshd> sshd;
    std::unique_ptr<RuntimesHubFixture> hub;
    std::unique_ptr<ui::QMEnvironment> environment;
    std::unique_ptr<RuntimeHostsCard> card;
};

TEST_F(LoopbackHostsCardTest, AFailedVerifyKeepsTheFieldsAndASuccessfulOneClearsThem)
{
    // A user the host does not have: the check fails and says why; the fields stay.
    const QString port = QString::number(sshd->port());
    // The spaces are there to show that a failed check leaves the field exactly as typed, not
    // trimmed.
    card->addressField()->setText(u"  127.0.0.1 "_s);
    card->userField()->setText(u"no-such-user-here"_s);
    card->portField()->setText(port);
    verifyAndWait([&] { QTest::mouseClick(card->verifyButton(), Qt::LeftButton); });
    ASSERT_TRUE(card->error().has_value());
    EXPECT_TRUE(card->errorLabel()->isVisible());
    // The label shows the error passed through plainLine, so it is compared with that form and not
    // with the raw message.
    EXPECT_EQ(card->errorLabel()->text(), plainLine(*card->error()));
    EXPECT_EQ(card->addressField()->text(), u"  127.0.0.1 "_s);
    EXPECT_EQ(card->userField()->text(), u"no-such-user-here"_s);
    EXPECT_TRUE(hub->registry->hosts().isEmpty());

    // The right user, the address with spaces and no key path: the registry gets the trimmed
    // address, the port and its default key. Pressing clears the last message at once, and while
    // the check runs the button spins, a line says what is verified and nothing else can start one.
    card->userField()->setText(sshd->user());
    // Uses its own spy instead of verifyAndWait, because the state between press and result is
    // checked here.
    QSignalSpy ended(card.get(), &RuntimeHostsCard::verificationEnded);
    QTest::mouseClick(card->verifyButton(), Qt::LeftButton);
    EXPECT_TRUE(card->isBusy());
    EXPECT_EQ(card->error(), std::nullopt);
    // The label that shows errors also carries the progress line. The address in it is already
    // trimmed, and the port comes from the Port field, which the failed attempt left filled.
    EXPECT_EQ(card->errorLabel()->text(), u"Verifying "_s + sshd->user() + u"@127.0.0.1:"_s + port + u"\u2026"_s);
    EXPECT_TRUE(card->verifyButton()->isBusy());
    EXPECT_FALSE(card->verifyButton()->isEnabled());
    // A direct call gets past the disabled button, so this checks that verify itself refuses to
    // start while one is running.
    card->verify();
    ASSERT_TRUE(waitUntil([&] { return ended.count() > 0; }, 60000));
    EXPECT_EQ(ended.count(), 1) << "a second press started no second verification";
    EXPECT_EQ(card->error(), std::nullopt) << card->error().value_or(QString()).toStdString();
    EXPECT_EQ(card->addressField()->text(), QString());
    EXPECT_EQ(card->userField()->text(), QString());
    EXPECT_EQ(card->identityField()->text(), QString());
    EXPECT_EQ(card->portField()->text(), QString());
    ASSERT_EQ(hub->registry->hosts().size(), 1);
    const VerifiedRuntimeHost host = hub->registry->hosts().first();
    EXPECT_EQ(host.address, u"127.0.0.1"_s);
    EXPECT_EQ(host.port, sshd->port());
    // Only the end of the path is compared, since the home folder is a temporary one that differs
    // from run to run.
    EXPECT_TRUE(host.identityFile.endsWith(u"/.ssh/id_ed25519"_s)) << host.identityFile.toStdString();
    ASSERT_EQ(card->rows().size(), 1);

    // Re-verify uses what is stored; while it runs every button of the card is off.
    card->addressField()->setText(u"other-box"_s);
    card->userField()->setText(u"dev"_s);
    // The checks inside the press run right after the click, before the event loop has had a
    // chance to deliver a result, so they see the busy state.
    verifyAndWait([&] {
        QTest::mouseClick(card->rows().first()->reverifyButton(), Qt::LeftButton);
        EXPECT_FALSE(card->verifyButton()->isEnabled());
        EXPECT_FALSE(card->rows().first()->reverifyButton()->isEnabled());
        EXPECT_FALSE(card->rows().first()->forgetButton()->isEnabled());
    });
    EXPECT_EQ(card->error(), std::nullopt);
    EXPECT_EQ(card->addressField()->text(), u"other-box"_s) << "only a verify from the form clears it";
    ASSERT_EQ(card->rows().size(), 1);
    // The row is asked for again and not kept from before, so the check does not depend on the old
    // row surviving a redraw.
    EXPECT_TRUE(card->rows().first()->forgetButton()->isEnabled());
}

// On a page too short for the card, each verification's result is scrolled into view: the
// failure's message below the form, then the row of the host verified above it; while one
// runs, the page stays where it was.
TEST_F(LoopbackHostsCardTest, VerifyKeepsItsResultInView)
{
    QScrollArea page;
    page.setWidgetResizable(true);
    page.resize(520, 160);
    // The page becomes the card's owner although the fixture's unique_ptr holds it as well. When
    // the test runs to its end, takeWidget gives the card back so that it is deleted once.
    page.setWidget(card.get());
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const auto inView = [&](QWidget* widget) {
        // Turns the widget's place into viewport coordinates. Only its top left corner has to be
        // inside: in a viewport 150 high, a widget starting at 140 counts as in view, one starting
        // at -5 does not.
        const QRect shown(widget->mapTo(page.viewport(), QPoint(0, 0)), widget->size());
        return page.viewport()->rect().contains(shown.topLeft()) && shown.top() < page.viewport()->height();
    };

    // The port travels behind the address here, so the Port field stays empty.
    const QString target = u"127.0.0.1:"_s + QString::number(sshd->port());
    card->addressField()->setText(target);
    card->userField()->setText(u"no-such-user-here"_s);
    // From the top the message below the form is out of view, so the card has to scroll to show
    // it.
    page.verticalScrollBar()->setValue(0);
    verifyAndWait([&] { card->verify(); });
    ASSERT_TRUE(card->error().has_value());
    EXPECT_TRUE(waitUntil([&] { return inView(card->errorLabel()); }, 60000));

    // Pressed with the mouse, Verify keeps the page where it was until the result shows.
    card->addressField()->setText(target);
    card->userField()->setText(sshd->user());
    page.verticalScrollBar()->setValue(page.verticalScrollBar()->maximum() / 2);
    ASSERT_TRUE(waitUntil([&] { return inView(card->verifyButton()); }, 60000));
    // Taken only after Verify has come into view, so the scrolling that brought it there is not
    // counted as movement.
    const int still = page.verticalScrollBar()->value();
    QList<int> seen;
    // Records movement only while the card is busy. Scrolling to the result once the check has
    // ended is wanted and must not count.
    QObject::connect(page.verticalScrollBar(), &QScrollBar::valueChanged, &page, [&](int value) {
        if (card->isBusy())
            seen.append(value);
    });
    // In an active window the pressed button can hold the keyboard focus. Disabling it makes Qt
    // move the focus on, and a scroll area scrolls to the newly focused widget; that is a jump
    // this test must be able to notice.
    page.activateWindow();
    verifyAndWait([&] {
        QTest::mouseClick(card->verifyButton(), Qt::LeftButton);
        EXPECT_TRUE(card->isBusy());
        EXPECT_EQ(page.verticalScrollBar()->value(), still);
    });
    // The message is built only when the check fails, so first() is not called on an empty list.
    EXPECT_TRUE(seen.isEmpty()) << "the page moved to " << seen.first() << " from " << still;
    ASSERT_EQ(card->rows().size(), 1) << card->error().value_or(QString()).toStdString();
    EXPECT_EQ(card->rows().first()->host().port, sshd->port());
    EXPECT_TRUE(waitUntil([&] { return inView(card->rows().first()); }, 60000));
    // Removes the host through the registry and waits for the card to follow, so that the next
    // Verify has to add a row again.
    hub->registry->forget(card->rows().first()->host().name());
    ASSERT_TRUE(waitUntil([&] { return card->rows().isEmpty(); }, 60000));

    card->addressField()->setText(target);
    card->userField()->setText(sshd->user());
    // Starts at the bottom this time: the new row lies above the form, so the page has to scroll
    // up.
    page.verticalScrollBar()->setValue(page.verticalScrollBar()->maximum());
    verifyAndWait([&] { card->verify(); });
    ASSERT_EQ(card->rows().size(), 1) << card->error().value_or(QString()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return inView(card->rows().first()); }, 60000));
    (void)page.takeWidget();
}

namespace {

// The SHA-256 fingerprint of a public key file, as ssh-keygen gives it; empty when it cannot.
QString fingerprintOf(const QString& publicKeyFile)
{
    QProcess keygen;
    keygen.start(QString::fromLatin1(quillmar::tests::LoopbackSshd::kKeygen),
                 {u"-l"_s, u"-E"_s, u"sha256"_s, u"-f"_s, publicKeyFile});
    // waitForFinished also returns false when the program could not be started, so a missing
    // ssh-keygen gives an empty result too.
    if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0)
        return {};
    // ssh-keygen prints the key length, the fingerprint, a comment and the type, parted by spaces;
    // field 1, counted from 0, is the fingerprint.
    return QString::fromUtf8(keygen.readAllStandardOutput()).section(u' ', 1, 1);
}

} // namespace

// The first Verify shows the key it trusted on the host's row; a Re-verify after the machine's
// key changed is refused before any login and says which key was expected and which came.
TEST_F(LoopbackHostsCardTest, TheRowShowsTheTrustedHostKeyAndAChangedKeyIsNamed)
{
    const QString trusted = fingerprintOf(sshd->hostKeyFile() + u".pub"_s);
    // Stops the test if the fingerprint could not be read, since comparing against an empty text
    // would prove nothing.
    ASSERT_TRUE(trusted.startsWith(u"SHA256:"_s)) << trusted.toStdString();
    card->addressField()->setText(u"127.0.0.1"_s);
    card->userField()->setText(sshd->user());
    card->portField()->setText(QString::number(sshd->port()));
    verifyAndWait([&] { card->verify(); });
    ASSERT_EQ(card->rows().size(), 1) << card->error().value_or(QString()).toStdString();
    EXPECT_EQ(card->rows().first()->host().hostKeyFingerprint, trusted);
    const QList<QLabel*> labels = card->rows().first()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.cbegin(), labels.cend(), [&](const QLabel* label) {
        // Both the text and the visibility are required: a label that holds the key but stays
        // hidden would not tell the user anything.
        return label->text() == u"Host key "_s + trusted && label->isVisible();
    }));

    // The machine is rebuilt: a new host key behind the same address and port.
    QFile::remove(sshd->hostKeyFile());
    // Both halves of the old pair go first, because ssh-keygen asks before it overwrites a key
    // file and nobody is there to answer.
    QFile::remove(sshd->hostKeyFile() + u".pub"_s);
    QProcess keygen;
    keygen.start(QString::fromLatin1(quillmar::tests::LoopbackSshd::kKeygen),
                 {u"-q"_s, u"-t"_s, u"ed25519"_s, u"-N"_s, QString(), u"-f"_s, sshd->hostKeyFile()});
    ASSERT_TRUE(keygen.waitForFinished(30000) && keygen.exitCode() == 0);
    const QString sent = fingerprintOf(sshd->hostKeyFile() + u".pub"_s);
    // If both keys were the same, the refusal below would have nothing to refuse.
    ASSERT_NE(sent, trusted);
    verifyAndWait([&] { QTest::mouseClick(card->rows().first()->reverifyButton(), Qt::LeftButton); });
    ASSERT_TRUE(card->error().has_value());
    // The whole sentence is compared, so swapping the trusted key and the one that was sent would
    // fail the test.
    EXPECT_EQ(*card->error(), u"Couldn't reach that host over SSH. The box at 127.0.0.1 answered on port "_s
                                  + QString::number(sshd->port())
                                  + u" with a different SSH host key than the one this computer trusts (it trusts "_s + trusted
                                  + u", the box sent "_s + sent
                                  + u"). If the machine was rebuilt, remove its line from ~/.ssh/known_hosts and connect it "
                                    u"again."_s);
    // The stored host keeps the key it was verified with.
    ASSERT_EQ(card->rows().size(), 1);
    EXPECT_EQ(card->rows().first()->host().hostKeyFingerprint, trusted);
}

TEST_F(HostsCardTest, LooksAsDesignedInLightAndDark)
{
    VerifiedRuntimeHost ready = hostNamed(u"lab-box"_s, {u"terminal"_s, u"node"_s}, now.addingSeconds(-600));
    ready.tailnetIP = u"100.64.0.9"_s;
    ready.shimInstalled = true;
    VerifiedRuntimeHost nodeless = hostNamed(u"build-box"_s, {u"terminal"_s}, now.addingSeconds(-60));
    hub.registry->setHosts({ready, nodeless});
    // Dates are set relative to the fixture's clock, so the phrases in the picture do not change
    // with the day of the run.
    hub.registry->healthCenter().setRecords(
        {{u"lab-box"_s, healthOf(u"lab-box"_s, now.addingSeconds(-10), 0.042, 1)}});
    for (const bool dark : {false, true}) {
        // Set before the card is built, so the card takes its colours from this palette, and it
        // outlives the card within each round.
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        RuntimeHostsCard card(*hub.port, *environment);
        card.resize(640, 10);
        card.show();
        // The height is asked for only after the width is 640 and the card is shown, since wrapped
        // text needs a different height at a different width. The 10 above is just a start value.
        card.resize(640, card.sizeHint().height());
        quillmar::tests::expectAccessibleControls(&card);
        // Each theme has its own reference picture, "runtime-hosts-card-light" and
        // "runtime-hosts-card-dark".
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&card),
                                             u"runtime-hosts-card-"_s + (dark ? u"dark"_s : u"light"_s));
    }
}

} // namespace
} // namespace quillmar::runtimeviews::tests
