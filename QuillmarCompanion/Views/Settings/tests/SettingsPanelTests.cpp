// The Settings panel offscreen over a hub of the test's own: the header, the cards' states and
// texts, the key rows with a keyring that accepts or refuses, the stored settings written here
// and elsewhere, the confirmations, and its look. The small pieces (ages, device symbols,
// clear choices, QR codes read back with zbarimg, the login item) are checked alone.

#include "QuillmarCompanion/Views/Settings/AssistantSettings.h"
#include "QuillmarCompanion/Views/Settings/BrowserCaptureCard.h"
#include "QuillmarCompanion/Views/Settings/LoginItem.h"
#include "QuillmarCompanion/Views/Settings/MailAccountCard.h"
#include "QuillmarCompanion/Views/Settings/RelaySetupStepsSheet.h"
#include "QuillmarCompanion/Views/Settings/SettingsHub.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsTexts.h"
#include "QuillmarCompanion/Views/Settings/StoredSettings.h"

#include "QuillmarLLM/LLMModelCatalog.h"

#include "QuillmarUI/Components/LiveIndicator.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/LoadedModule.h"
#include "models/Foundation/UserDefaults.h"

#include "VisibleChild.h"
#include "EventWait.h"
#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "ViewHarness.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QDBusConnection>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::settingsviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;

// What the panel reads, set by each case; keys are kept in a map that can refuse a write.
class FakeHub final : public SettingsHub {
public:
    QString statusText() const override { return status; }
    std::optional<quint16> listeningPort() const override { return port; }
    int connectedDeviceCount() const override { return connected; }
    int workerCount() const override { return workers; }
    int pendingApprovalCount() const override { return approvals; }
    QString schedulerStatusText() const override { return u"starting\u2026"_s; }
    std::optional<QString> ingestEndpoint() const override { return ingest; }
    std::optional<QString> statusMessage() const override { return message; }
    void setStatusMessage(QString text) override
    {
        message = std::move(text);
        Q_EMIT statusChanged();
    }
    int pairedDeviceCount() const override { return int(devices.size()); }
    QList<PairedDeviceRow> pairedDevices() const override { return devices; }
    std::optional<QString> pairingPayloadJSON() const override { return json; }
    std::optional<QString> pairingPayloadURL() const override { return url; }
    QCoro::Task<void> startPairing() override
    {
        ++pairings;
        co_return;
    }
    QCoro::Task<void> unpair(DeviceID device) override
    {
        unpaired.append(device);
        devices.removeIf([&](const PairedDeviceRow& row) { return row.id == device; });
        Q_EMIT pairingChanged();
        co_return;
    }
    bool hasStopQUICListener() const override { return false; }
    QCoro::Task<void> stopQUICListener() override { co_return; }
    QString relayURLString() const override { return relay; }
    void setRelayURLString(QString text) override
    {
        relay = std::move(text);
        Q_EMIT relayURLChanged();
    }
    QCoro::Task<relay::RelayHealth::Result> checkRelay(QString text) override
    {
        checked.append(text);
        // A copy: co_return of a non-const lvalue moves from it.
        co_return std::as_const(relayAnswer);
    }
    QCoro::Task<std::optional<runtime::CatalogSnapshot>> catalogSnapshot() override
    {
        co_return std::as_const(catalog);
    }
    QCoro::Task<std::optional<runtime::CatalogSnapshot>> refreshCatalog() override
    {
        ++catalogRefreshes;
        co_return std::as_const(catalog);
    }
    QCoro::Task<QMap<QString, QList<ProviderModelSeed>>> catalogProviderModels() override
    {
        co_return std::as_const(providerModels);
    }
    QCoro::Task<QList<ModelInfo>> freshModels() override
    {
        ++modelLoads;
        co_return std::as_const(catalogModels);
    }
    std::optional<RoutePick> visionPin() const override { return pin; }
    QCoro::Task<void> publishVisionPin(std::optional<RoutePick> next) override
    {
        // What is stored when the runtime is told, as a phone would read it then.
        pinSteps.append(u"set " + (next ? next->provider + u'/' + next->model : u"none"_s));
        pin = std::move(next);
        Q_EMIT visionPinChanged();
        pinSteps.append(u"broadcast"_s);
        co_return;
    }
    QCoro::Task<std::optional<eventstore::EventStore::StorageCounts>> storageCounts() override
    {
        ++countReads;
        co_return std::as_const(counts);
    }
    QCoro::Task<void> clearApprovalDecisions() override
    {
        if (counts)
            counts->approvalDecisions = 0;
        co_return;
    }
    qint64 tagLogBytes() const override { return tagLog; }
    void clearTagLogs() override { tagLog = 0; }
    // A held clear waits for `gate` to fire; a failing one keeps the rows and says why on the
    // status line, as the runtime does.
    QCoro::Task<void> clearEventHistory() override { co_await clear(u"timeline"_s); }
    QCoro::Task<void> clearAllData() override { co_await clear(u"all"_s); }
    bool terminalServerAvailable() const override { return terminalServer; }
    bool terminalProgramInstalled() const override { return terminalProgram || terminalServer; }
    QList<runtime::CloudBoxRow> workerCloudBoxes() const override { return boxes; }
    QCoro::Task<void> sealCloudBoxNow(QString worker) override
    {
        doorActions.append(u"seal "_s + worker);
        co_return;
    }
    QCoro::Task<void> reopenCloudBoxDoor(QString worker) override
    {
        doorActions.append(u"reopen "_s + worker);
        co_return;
    }
    void setBoxes(QList<runtime::CloudBoxRow> next)
    {
        boxes = std::move(next);
        Q_EMIT cloudBoxesChanged();
    }
    QCoro::Task<void> setRelayWorkers(bool enabled) override
    {
        relaySwitches.append(enabled);
        co_return;
    }
    bool hasWorkerAdoption() const override { return adoption; }
    QList<runtime::SupervisedWorkerRow> supervisedWorkers() const override { return supervised; }
    QCoro::Task<void> forgetSupervisedWorker(QString name) override
    {
        forgotten.append(name);
        supervised.removeIf([&](const runtime::SupervisedWorkerRow& row) { return row.name == name; });
        Q_EMIT supervisorsChanged();
        co_return;
    }
    std::optional<QString> supervisorPairingBlob() const override { return blob; }
    std::optional<Date> supervisorPairingBlobAt() const override { return blobAt; }
    void setSupervision(bool centre, QList<runtime::SupervisedWorkerRow> workers)
    {
        adoption = centre;
        supervised = std::move(workers);
        Q_EMIT supervisorsChanged();
    }
    QCoro::Task<void> clear(QString what)
    {
        clears.append(what);
        if (holdClears)
            co_await qCoro(&gate, &QTimer::timeout);
        if (failClears) {
            setStatusMessage(u"Couldn't clear stored activity: disk I/O error"_s);
            co_return;
        }
        if (counts) {
            counts->events = 0;
            if (what == u"all"_s)
                *counts = eventstore::EventStore::StorageCounts{};
        }
        if (what == u"all"_s)
            tagLog = 0;
    }
    QCoro::Task<QSet<QString>> storedKeyNames() override
    {
        QSet<QString> names;
        for (const QString& name : runtime::CredentialVault::knownNames())
            if (!stored.value(name).isEmpty())
                names.insert(name);
        co_return names;
    }
    QCoro::Task<QSet<QString>> shellKeyNames(QStringList names) override
    {
        QSet<QString> present;
        for (const QString& name : names)
            if (!shell.value(name).isEmpty())
                present.insert(name);
        co_return present;
    }
    QCoro::Task<QSet<QString>> storedNames(QStringList names) override
    {
        QSet<QString> present;
        for (const QString& name : names)
            if (!stored.value(name).isEmpty())
                present.insert(name);
        co_return present;
    }
    QCoro::Task<runtime::VaultWrite> storeAgentKey(QString secret, AgentCredential credential) override
    {
        if (refusal)
            co_return runtime::VaultWrite{.stored = false, .refusal = refusal};
        const AgentCredential::Destination destination = credential.envVarForKey(secret);
        for (const QString& name : credential.envVarNames())
            stored.remove(name);
        stored.insert(destination.variable, destination.key);
        co_return runtime::VaultWrite{.stored = true, .refusal = std::nullopt};
    }
    QCoro::Task<void> removeAgentKey(AgentCredential credential) override
    {
        for (const QString& name : credential.envVarNames())
            stored.remove(name);
        co_return;
    }
    QCoro::Task<runtime::VaultWrite> storeToken(QString value, QString name) override
    {
        if (refusal)
            co_return runtime::VaultWrite{.stored = false, .refusal = refusal};
        stored.insert(name, value.trimmed());
        co_return runtime::VaultWrite{.stored = true, .refusal = std::nullopt};
    }
    QCoro::Task<void> removeToken(QString name) override
    {
        stored.remove(name);
        co_return;
    }
    void openInTerminal(QString folder, QString command) override { terminals.append(folder + u" $ " + command); }

    QString status = u"Starting\u2026"_s;
    std::optional<quint16> port;
    int connected = 0;
    int workers = 0;
    int approvals = 0;
    std::optional<QString> ingest;
    std::optional<QString> message;
    QList<PairedDeviceRow> devices;
    std::optional<QString> json;
    std::optional<QString> url;
    int pairings = 0;
    QList<DeviceID> unpaired;
    QString relay;
    QStringList checked;
    relay::RelayHealth::Result relayAnswer = relay::RelayHealth::Result::ok();
    std::optional<runtime::CatalogSnapshot> catalog = runtime::CatalogSnapshot{
        .version = std::nullopt, .jobContracts = 3, .source = runtime::CatalogSnapshot::Source::seed, .fetchedAt = std::nullopt};
    int catalogRefreshes = 0;
    QList<ModelInfo> catalogModels;
    QMap<QString, QList<ProviderModelSeed>> providerModels;
    int modelLoads = 0;
    std::optional<RoutePick> pin;
    QStringList pinSteps;
    std::optional<eventstore::EventStore::StorageCounts> counts;
    int countReads = 0;
    qint64 tagLog = 0;
    QStringList clears;
    bool terminalServer = false;
    bool terminalProgram = false;
    QList<runtime::CloudBoxRow> boxes;
    QStringList doorActions;
    QList<bool> relaySwitches;
    bool adoption = false;
    QList<runtime::SupervisedWorkerRow> supervised;
    QStringList forgotten;
    std::optional<QString> blob;
    std::optional<Date> blobAt;
    bool holdClears = false;
    bool failClears = false;
    QTimer gate;
    QMap<QString, QString> stored;
    QMap<QString, QString> shell;
    std::optional<QString> refusal;
    QStringList terminals;

    QCoro::Task<runtime::SavedMailAccount> loadSavedAccount() override { co_return mailSaved; }
    QCoro::Task<runtime::MailSignInResult> testMailAccount(runtime::MailSignInRequest) override { co_return mailAnswer; }
    std::optional<quint16> captureIngressPort() const override { return capturePort; }
    QCoro::Task<std::optional<QString>> storedCaptureToken() override { co_return captureToken; }
    QCoro::Task<std::optional<QString>> ensureCaptureToken() override { co_return captureToken; }
    QList<MailboxWatch> mailWatches() const override { return watches; }
    runtime::SavedMailAccount mailSaved;
    runtime::MailSignInResult mailAnswer;
    QList<MailboxWatch> watches;
    std::optional<quint16> capturePort;
    std::optional<QString> captureToken;
};

struct PanelFixture {
    QTemporaryDir folder;
    ManualClock clock{Date::fromUnixSeconds(1'800'000'000)};
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    std::shared_ptr<FakeHub> hub = std::make_shared<FakeHub>();
    QStringList appearances;

    PanelFixture() { environment.setAnimationScale(0); }

    std::unique_ptr<SettingsPanelView> panel(bool tray = true)
    {
        auto view = std::make_unique<SettingsPanelView>(SettingsPanelView::Deps{
            .hub = hub,
            .environment = environment,
            .defaults = defaults,
            .chrome = ui::PanelChrome::window,
            .applyAppearance = [this](const QString& raw) { appearances.append(raw); },
            .trayAvailable = tray,
            .loginItem = LoginItem(folder.filePath(u"config"_s), u"/opt/quillmar/QuillmarCompanion"_s),
        });
        view->resize(720, 900);
        view->show();
        EXPECT_TRUE(waitUntil([&] { return !view->isRefreshing(); }));
        return view;
    }
};

// The visible widget at `path` (object names, '/' between them) under `root`, once the
// widgets a redraw put in place are shown (they are, from the event loop). A redraw that runs
// inside one turn posts the showing of its rows for the next, so a few turns are taken before
// the path counts as absent.
using testsupport::visibleAt;

template <typename T = QWidget>
T* find(QWidget* root, const QString& path)
{
    for (int turn = 0; turn < 4; ++turn) {
        QApplication::processEvents();
        if (T* found = visibleAt<T>(root, path))
            return found;
    }
    return nullptr;
}

QString textOf(QWidget* root, const QString& path)
{
    auto* shown = find<QLabel>(root, path);
    return shown ? shown->text() : u"(no "_s + path + u')';
}

QString buttonText(QWidget* root, const QString& path)
{
    auto* button = find<QAbstractButton>(root, path);
    return button ? button->text() : u"(no "_s + path + u')';
}

QString fieldText(QWidget* root, const QString& path)
{
    auto* field = find<QLineEdit>(root, path);
    return field ? field->text() : u"(no "_s + path + u')';
}

std::optional<bool> checked(QWidget* root, const QString& path)
{
    auto* button = find<QAbstractButton>(root, path);
    return button ? std::optional(button->isChecked()) : std::nullopt;
}

std::optional<bool> enabled(QWidget* root, const QString& path)
{
    auto* widget = find(root, path);
    return widget ? std::optional(widget->isEnabled()) : std::nullopt;
}

QString badgeOf(QWidget* panel, const QString& row)
{
    auto* badge = find<KeyBadge>(panel, row + u"/badge");
    return badge ? KeyBadge::text(badge->state()) : u"(none)"_s;
}

QStringList labelsUnder(QWidget* root)
{
    QStringList texts;
    for (QLabel* shown : root->findChildren<QLabel*>())
        if (shown->isVisibleTo(root))
            texts.append(shown->text());
    return texts;
}

void click(QWidget* button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// ---------------------------------------------------------------------------------------
// The small pieces

TEST(SettingsTexts, RelativeAgeCountsWholeUnitsAndCallsTheFutureJustNow)
{
    const Date now = Date::fromUnixSeconds(1'800'000'000);
    const std::pair<double, const char*> cases[] = {
        {59.9, "just now"}, {60, "1m ago"},     {119, "1m ago"},     {3599, "59m ago"},      {3600, "1h ago"},
        {86399, "23h ago"}, {86400, "1d ago"},  {400 * 86400.0, "400d ago"}, {-300, "just now"},
    };
    for (const auto& [elapsed, text] : cases)
        EXPECT_EQ(relativeAgeText(now.addingSeconds(-elapsed), now), QString::fromUtf8(text)) << elapsed;
}

TEST(SettingsTexts, DeviceSymbolsAndClearChoicesMatchExactly)
{
    const std::pair<const char*, const char*> symbols[] = {
        {"Ana's IPAD", "ipad"}, {"Apple Watch", "applewatch"}, {"MacBook Air", "laptopcomputer"},
        {"iPhone 15", "iphone"}, {"", "iphone"}, {"iPad watch", "ipad"}, {"Emacs box", "laptopcomputer"},
    };
    for (const auto& [name, symbol] : symbols)
        EXPECT_EQ(deviceSymbolName(QString::fromUtf8(name)), QString::fromUtf8(symbol)) << name;
    EXPECT_EQ(clearActionFromRaw(u"tagLog"_s), ClearAction::tagLog);
    for (const QString& other : {u"taglog"_s, u"Timeline"_s, QString()})
        EXPECT_EQ(clearActionFromRaw(other), std::nullopt) << other.toStdString();
}

// The text zbarimg reads from the code, or none.
std::optional<QString> decoded(const QImage& image)
{
    const QString program = QStandardPaths::findExecutable(u"zbarimg"_s);
    if (program.isEmpty())
        return std::nullopt;
    QTemporaryDir folder;
    const QString path = folder.filePath(u"code.png"_s);
    if (!image.save(path))
        return std::nullopt;
    QProcess reader;
    reader.start(program, {u"--quiet"_s, u"--raw"_s, u"-Sbinary"_s, path});
    if (!reader.waitForFinished(20000) || reader.exitCode() != 0)
        return std::nullopt;
    QByteArray bytes = reader.readAllStandardOutput();
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

TEST(SettingsTexts, TheQRCodeHoldsTheUtf8BytesAtEightPixelsAModule)
{
    const QString link = u"quillmar://pair?d=eyJ0b2tlbiI6ImFiYyJ9"_s;
    const std::optional<QImage> first = qrCodeImage(link);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), first->height());
    EXPECT_EQ(first->width() % 8, 0);
    EXPECT_EQ(qrCodeImage(link)->size(), first->size());
    EXPECT_GT(qrCodeImage(link + QString(400, u'x'))->width(), first->width());

    const QString accented = u"quillmar://pair?d=caf\u00e9-\u732b"_s;
    if (QStandardPaths::findExecutable(u"zbarimg"_s).isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    EXPECT_EQ(decoded(*first), link);
    EXPECT_EQ(decoded(*qrCodeImage(accented)), accented);

    // Version 40 at level M holds 2331 bytes in byte mode.
    EXPECT_TRUE(qrCodeImage(QString(2331, u'a')));
    EXPECT_FALSE(qrCodeImage(QString(2332, u'a')));
}

// Without its module (missing, or not a library) the code's place stays empty and the
// pairing text still shows; with the module back the code is drawn again.
TEST(SettingsPanel, WithoutTheQRCodeModuleThePairingCardKeepsItsTextAndAPlaceholder)
{
    for (const QByteArray& placed : {QByteArray(), QByteArray("not an ELF file")}) {
        QTemporaryDir folder;
        if (!placed.isEmpty()) {
            QFile file(folder.filePath(u"libquillmar-qrcode.so"_s));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(placed);
        }
        modules::setModuleFoldersForTesting({folder.path()});
        QString error;
        EXPECT_EQ(qrCodeModule(&error), nullptr);
        EXPECT_TRUE(error.contains(u"libquillmar-qrcode.so"_s)) << error.toStdString();
        EXPECT_EQ(qrCodeImage(u"quillmar://pair?d=x"_s), std::nullopt);

        PanelFixture f;
        f.hub->json = u"{\"token\":\"one-time\"}"_s;
        auto panel = f.panel();
        Q_EMIT f.hub->pairingChanged();
        EXPECT_NE(find(panel.get(), u"card.pairing/qrPlaceholder"_s), nullptr);
        EXPECT_EQ(find(panel.get(), u"card.pairing/qr"_s), nullptr);
        EXPECT_EQ(find<QPlainTextEdit>(panel.get(), u"card.pairing/pairingText"_s)->toPlainText(), *f.hub->json);
        modules::setModuleFoldersForTesting({});
    }
    EXPECT_NE(qrCodeModule(), nullptr);
    EXPECT_TRUE(qrCodeImage(u"quillmar://pair?d=x"_s));
}

TEST(SettingsTexts, ARelayCheckIsWordedWithThePeersTextPlain)
{
    using Result = relay::RelayHealth::Result;
    const std::pair<Result, QString> cases[] = {
        {Result::ok(), u"Reachable \u2014 the relay answered at /health."_s},
        {Result::badStatus(404), u"Reachable, but /health returned HTTP 404."_s},
        {Result::badStatus(503), u"Reachable, but /health returned HTTP 503."_s},
        {Result::unreachable(u"No HTTP response"_s), u"Unreachable \u2014 No HTTP response"_s},
        {Result::unreachable(u"bad\r\nX-Injected: 1\u202e\u0007"_s), u"Unreachable \u2014 badX-Injected: 1"_s},
        {Result::invalidURL(), u"Not a valid ws:// or wss:// URL."_s},
    };
    for (const auto& [result, text] : cases)
        EXPECT_EQ(SettingsPanelView::relayResultText(result), text);
    EXPECT_EQ(SettingsPanelView::countDetail(std::nullopt, u"event"_s), u"0 events"_s);
    using Snapshot = runtime::CatalogSnapshot;
    const Date now = Date::fromUnixSeconds(1'800'000'000);
    const std::pair<std::optional<Snapshot>, QString> catalogs[] = {
        {std::nullopt, u"checking\u2026"_s},
        {Snapshot{.version = std::nullopt, .jobContracts = 3, .source = Snapshot::Source::seed, .fetchedAt = std::nullopt},
         u"no version \u00b7 3 jobs \u00b7 never fetched"_s},
        {Snapshot{.version = 7, .jobContracts = 1, .source = Snapshot::Source::cache, .fetchedAt = std::nullopt},
         u"v7 \u00b7 1 job \u00b7 cached copy"_s},
        {Snapshot{.version = 7, .jobContracts = 0, .source = Snapshot::Source::network, .fetchedAt = std::nullopt},
         u"v7 \u00b7 0 jobs \u00b7 fetched"_s},
        {Snapshot{.version = 8, .jobContracts = 2, .source = Snapshot::Source::network,
                  .fetchedAt = now.addingSeconds(300)},
         u"v8 \u00b7 2 jobs \u00b7 fetched just now"_s},
        {Snapshot{.version = 8, .jobContracts = 2, .source = Snapshot::Source::network,
                  .fetchedAt = now.addingSeconds(-7200)},
         u"v8 \u00b7 2 jobs \u00b7 fetched 2h ago"_s},
    };
    for (const auto& [snapshot, text] : catalogs)
        EXPECT_EQ(SettingsPanelView::catalogSummary(snapshot, now), text);
    EXPECT_EQ(SettingsPanelView::countDetail(1, u"recorded decision"_s), u"1 recorded decision"_s);
    EXPECT_EQ(SettingsPanelView::countDetail(2, u"recorded decision"_s), u"2 recorded decisions"_s);
}

// ---------------------------------------------------------------------------------------
// Login item

TEST(LoginItem, TheAutostartEntryIsOursPrivateAndNeverWrittenThroughALink)
{
    QTemporaryDir folder;
    const QString program = u"/opt/Quill mar/QuillmarCompanion"_s;
    LoginItem item(folder.path(), program);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.setEnabled(true), std::nullopt);
    EXPECT_TRUE(item.isEnabled());
    QFile entry(item.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=\"/opt/Quill mar/QuillmarCompanion\"\n"));
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(item.entryPath()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Hidden by the desktop's own settings: not enabled.
    {
        QFile hidden(item.entryPath());
        ASSERT_TRUE(hidden.open(QIODevice::Append));
        hidden.write("Hidden=true\n");
    }
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.setEnabled(false), std::nullopt);
    EXPECT_FALSE(QFile::exists(item.entryPath()));

    // Another program's entry, or a link in its place, is left alone and named.
    QFile foreign(item.entryPath());
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("[Desktop Entry]\nExec=/usr/bin/other\n");
    foreign.close();
    for (const bool enabled : {true, false}) {
        const std::optional<QString> failure = item.setEnabled(enabled);
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->contains(item.entryPath()));
    }
    EXPECT_FALSE(item.isEnabled());
    QFile::remove(item.entryPath());
    const QString target = folder.filePath(u"elsewhere.desktop"_s);
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(item.entryPath()).constData()), 0);
    EXPECT_TRUE(item.setEnabled(true));
    QFile untouched(target);
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_TRUE(untouched.readAll().isEmpty());
}

// ---------------------------------------------------------------------------------------
// The panel

TEST(SettingsPanel, TheHeaderFollowsTheServerAndTheDevices)
{
    PanelFixture f;
    auto panel = f.panel();
    QWidget* header = find(panel.get(), u"statusHeader"_s);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(textOf(header, u"statusText"_s), u"Starting\u2026"_s);
    EXPECT_EQ(textOf(header, u"stat.Port/value"_s), u"\u2014"_s);
    EXPECT_EQ(textOf(header, u"stat.Paired/value"_s), u"0"_s);
    EXPECT_FALSE(find<ui::LiveIndicator>(header, u"live"_s)->isLive());

    f.hub->status = u"Listening on port 0"_s;
    f.hub->port = 0;
    f.hub->devices = {{DeviceID(QUuid::createUuid()), u"Pixel"_s, f.clock.now(), false}};
    Q_EMIT f.hub->pairingChanged();
    EXPECT_EQ(textOf(header, u"stat.Port/value"_s), u"0"_s);
    EXPECT_EQ(textOf(header, u"stat.Paired/value"_s), u"1"_s);
    EXPECT_FALSE(find<ui::LiveIndicator>(header, u"live"_s)->isLive());
    f.hub->connected = 1;
    Q_EMIT f.hub->statusChanged();
    EXPECT_TRUE(find<ui::LiveIndicator>(header, u"live"_s)->isLive());
    EXPECT_EQ(textOf(panel.get(), u"diag.Listening port/value"_s), u"0"_s);
}

TEST(SettingsPanel, AgentKeyRowsShowWhatIsStoredOrInTheShell)
{
    PanelFixture f;
    f.hub->stored = {{u"CLAUDE_CODE_OAUTH_TOKEN"_s, u"sk-ant-oat01-x"_s}};
    f.hub->shell = {{u"OPENAI_API_KEY"_s, u"sk-shell"_s}, {u"GEMINI_API_KEY"_s, QString()}};
    auto panel = f.panel();

    QStringList titles;
    for (const SettingsPanelView::AgentKeyRow& row : SettingsPanelView::agentKeyRows())
        titles.append(row.title + u'=' + row.credential.envVar);
    EXPECT_EQ(titles, (QStringList{u"Claude=ANTHROPIC_API_KEY"_s, u"OpenAI \u00b7 Codex=OPENAI_API_KEY"_s,
                                   u"Gemini=GEMINI_API_KEY"_s, u"GLM \u00b7 Z.ai=ZHIPUAI_API_KEY"_s,
                                   u"DeepSeek=DEEPSEEK_API_KEY"_s, u"Kimi \u00b7 Moonshot=MOONSHOT_API_KEY"_s,
                                   u"Grok \u00b7 xAI=XAI_API_KEY"_s, u"OpenRouter=OPENROUTER_API_KEY"_s}));

    const struct {
        const char* row;
        const char* badge;
        bool update;
        bool remove;
        bool field;
    } cases[] = {
        {"key.ANTHROPIC_API_KEY", "Saved", true, true, false},
        {"key.OPENAI_API_KEY", "From shell", true, false, false},
        {"key.GEMINI_API_KEY", "Not set", false, false, true},
        {"key.OPENROUTER_API_KEY", "Not set", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const QString row = QString::fromUtf8(c.row);
        EXPECT_EQ(badgeOf(panel.get(), row), QString::fromUtf8(c.badge));
        EXPECT_EQ(find(panel.get(), row + u"/update") != nullptr, c.update);
        EXPECT_EQ(find(panel.get(), row + u"/remove") != nullptr, c.remove);
        EXPECT_EQ(find(panel.get(), row + u"/field") != nullptr, c.field);
    }
    EXPECT_EQ(buttonText(panel.get(), u"key.OPENAI_API_KEY/update"_s), u"Enter a key"_s);
    // Only the Claude row offers the subscription; every row with a help page links to it.
    EXPECT_NE(find(panel.get(), u"key.GEMINI_API_KEY/getKey"_s), nullptr);
    EXPECT_EQ(find(panel.get(), u"key.GEMINI_API_KEY/mintToken"_s), nullptr);

    click(find(panel.get(), u"key.ANTHROPIC_API_KEY/remove"_s));
    ASSERT_TRUE(waitUntil([&] { return badgeOf(panel.get(), u"key.ANTHROPIC_API_KEY"_s) == u"Not set"_s; }));
    EXPECT_TRUE(f.hub->stored.isEmpty());
    EXPECT_NE(find(panel.get(), u"key.ANTHROPIC_API_KEY/mintToken"_s), nullptr);
    click(find(panel.get(), u"key.ANTHROPIC_API_KEY/mintToken"_s));
    EXPECT_EQ(f.hub->terminals, QStringList{QDir::homePath() + u" $ claude setup-token"_s});
    EXPECT_EQ(f.hub->message, u"Terminal is minting a Claude token \u2014 copy the sk-ant-oat\u2026 value and paste it here."_s);
}

TEST(SettingsPanel, ASavedKeyIsTrimmedARefusedOneKeepsItsDraftAndNoKeyShowsAnywhere)
{
    PanelFixture f;
    auto panel = f.panel();
    const QString row = u"key.ANTHROPIC_API_KEY"_s;
    auto* field = find<QLineEdit>(panel.get(), row + u"/field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(field->dragEnabled());
    EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
    auto* save = find(panel.get(), row + u"/editor/save");
    QTest::keyClicks(field, u"   "_s);
    EXPECT_FALSE(save->isEnabled());
    field->clear();

    const QString secret = u"sk-ant-api03-SECRET"_s;
    f.hub->refusal = u"The keyring is locked (code 4)"_s;
    QTest::keyClicks(field, u"  "_s + secret);
    ASSERT_TRUE(save->isEnabled());
    click(save);
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), row + u"/error") != nullptr; }));
    EXPECT_EQ(textOf(panel.get(), row + u"/error"),
              u"Couldn't save the key: The keyring is locked (code 4)"_s);
    EXPECT_EQ(fieldText(panel.get(), row + u"/field"), u"  "_s + secret);
    EXPECT_EQ(badgeOf(panel.get(), row), u"Not set"_s);

    // Nothing that names or describes a widget holds the key, and nothing was copied.
    for (QWidget* widget : panel->findChildren<QWidget*>()) {
        EXPECT_FALSE(widget->accessibleName().contains(u"SECRET"_s)) << widget->objectName().toStdString();
        EXPECT_FALSE(widget->toolTip().contains(u"SECRET"_s));
        if (QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget)) {
            EXPECT_FALSE(element->text(QAccessible::Value).contains(u"SECRET"_s));
            EXPECT_FALSE(element->text(QAccessible::Name).contains(u"SECRET"_s));
        }
    }
    EXPECT_FALSE(QApplication::clipboard()->text().contains(u"SECRET"_s));
    EXPECT_FALSE(QFile(f.defaults.filePath()).exists() && [&] {
        QFile file(f.defaults.filePath());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("SECRET");
    }());

    f.hub->refusal.reset();
    click(find(panel.get(), row + u"/editor/save"));
    ASSERT_TRUE(waitUntil([&] { return badgeOf(panel.get(), row) == u"Saved"_s; }));
    EXPECT_EQ(f.hub->stored.value(u"ANTHROPIC_API_KEY"_s), secret);
    EXPECT_EQ(find(panel.get(), row + u"/error"), nullptr);

    // Update starts from an empty field; Cancel drops what was typed.
    click(find(panel.get(), row + u"/update"));
    field = find<QLineEdit>(panel.get(), row + u"/field");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->text().isEmpty());
    QTest::keyClicks(field, u"sk-ant-other"_s);
    click(find(panel.get(), row + u"/editor/cancel"));
    EXPECT_EQ(find(panel.get(), row + u"/field"), nullptr);
    click(find(panel.get(), row + u"/update"));
    EXPECT_TRUE(fieldText(panel.get(), row + u"/field").isEmpty());

    // Hiding the panel drops every draft.
    QTest::keyClicks(find<QLineEdit>(panel.get(), row + u"/field"), u"sk-ant-typed"_s);
    EXPECT_TRUE(panel->hasDrafts());
    panel->hide();
    EXPECT_FALSE(panel->hasDrafts());
}

// Whether all of `widget` shows in the scroll area's viewport.
bool inView(QScrollArea* area, QWidget* widget)
{
    if (!area || !widget)
        return false;
    const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
    return area->viewport()->rect().contains(shown);
}

// Save on a row scrolled into a short window: the row with its error line, then with its
// Saved badge, is still where the user looks, and the keyboard stays in the row.
TEST(SettingsPanel, SaveKeepsItsRowAndItsOutcomeInView)
{
    PanelFixture f;
    auto panel = f.panel();
    panel->resize(720, 420);
    auto* area = qobject_cast<QScrollArea*>(panel->scaffold()->contentArea());
    ASSERT_NE(area, nullptr);
    const QString row = u"key.OPENROUTER_API_KEY"_s;
    auto* field = find<QLineEdit>(panel.get(), row + u"/field");
    ASSERT_NE(field, nullptr);
    panel->activateWindow();
    (void)QTest::qWaitForWindowActive(panel.get(), 5000);
    area->ensureWidgetVisible(find(panel.get(), row), 0, 0);
    ASSERT_TRUE(inView(area, field));
    field->setFocus();
    QTest::keyClicks(field, u"sk-or-v1-typed"_s);

    f.hub->refusal = u"The keyring is locked (code 4)"_s;
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), row + u"/error") != nullptr; }));
    // The redrawn row is brought into view a few turns later, once it shows.
    EXPECT_TRUE(waitUntil([&] { return inView(area, find(panel.get(), row + u"/error")); }, 60000));
    EXPECT_TRUE(inView(area, find(panel.get(), row + u"/editor/save")));
    EXPECT_EQ(panel->focusWidget(), find(panel.get(), row + u"/field"));

    f.hub->refusal.reset();
    click(find(panel.get(), row + u"/editor/save"));
    ASSERT_TRUE(waitUntil([&] { return badgeOf(panel.get(), row) == u"Saved"_s; }));
    EXPECT_TRUE(waitUntil([&] { return inView(area, find(panel.get(), row + u"/badge")); }, 60000));
    EXPECT_TRUE(inView(area, find(panel.get(), row + u"/update")));

    // Asked for from elsewhere (a key the model server refused): the card's top in view.
    area->verticalScrollBar()->setValue(0);
    panel->revealAgentKeys();
    EXPECT_TRUE(waitUntil([&] {
        const int top = panel->agentKeysCard()->mapTo(area->viewport(), QPoint(0, 0)).y();
        return top >= 0 && top < area->viewport()->height() / 2;
    }, 60000));
}

// "Open Agent keys" under a worker's refused key: its agent's row, opened for Update, in view
// with the keyboard in its field; the key state read afterwards keeps it there.
TEST(SettingsPanel, TheWorkersAgentKeyRowOpensForUpdateWithTheKeyboardInItsField)
{
    const auto variableOf = [](const QString& agentID) {
        for (const SettingsPanelView::AgentKeyRow& row : SettingsPanelView::agentKeyRows()) {
            if (row.agentID == agentID)
                return row.credential.envVar;
        }
        return QString();
    };
    const auto worker = [](AgentProvider provider, const QString& name, const QString& runtime) {
        Worker out;
        out.id = WorkerID::random();
        out.provider = provider;
        out.name = name;
        out.runtime = runtime;
        return out;
    };
    const struct {
        Worker worker;
        std::optional<QString> variable;
    } workers[] = {
        {worker(AgentProvider::claudeCode, u"Ada"_s, u"Claude Code"_s), variableOf(u"claude"_s)},
        {worker(AgentProvider::geminiCLI, u"Bo"_s, u"Gemini CLI"_s), variableOf(u"gemini"_s)},
        {worker(AgentProvider::codexCLI, u"Cy"_s, u"Codex"_s), variableOf(u"codex"_s)},
        {worker(AgentProvider::acp, u"Kimi helper"_s, u"ACP Agent"_s), variableOf(u"kimi"_s)},
        {worker(AgentProvider::deterministic, u"Pipe"_s, u"Pipeline"_s), std::nullopt},
    };
    for (const auto& c : workers) {
        EXPECT_EQ(SettingsPanelView::agentKeyVariable(c.worker), c.variable) << c.worker.name.toStdString();
    }
    ASSERT_EQ(variableOf(u"gemini"_s), u"GEMINI_API_KEY"_s);

    PanelFixture f;
    f.hub->stored = {{u"GEMINI_API_KEY"_s, u"AIza-stored"_s}};
    auto panel = f.panel();
    panel->resize(720, 420);
    auto* area = qobject_cast<QScrollArea*>(panel->scaffold()->contentArea());
    ASSERT_NE(area, nullptr);
    panel->activateWindow();
    (void)QTest::qWaitForWindowActive(panel.get(), 5000);
    const QString row = u"key.GEMINI_API_KEY"_s;
    ASSERT_EQ(badgeOf(panel.get(), row), u"Saved"_s);
    ASSERT_EQ(find(panel.get(), row + u"/field"_s), nullptr);
    area->verticalScrollBar()->setValue(0);

    panel->revealAgentKeys(SettingsPanelView::agentKeyVariable(workers[1].worker));
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), row + u"/editor/cancel"_s) != nullptr; }));
    auto* field = find<QLineEdit>(panel.get(), row + u"/field"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(waitUntil([&] { return panel->focusWidget() == field && inView(area, field); }, 60000));

    // The key state arrives afterwards and redraws the card: the row, its field and the
    // keyboard stay where the user was sent, never on a field of another card.
    f.hub->stored.insert(u"ANTHROPIC_API_KEY"_s, u"sk-ant-stored"_s);
    panel->onAppearRefresh();
    ASSERT_TRUE(waitUntil([&] { return badgeOf(panel.get(), u"key.ANTHROPIC_API_KEY"_s) == u"Saved"_s; }));
    ASSERT_TRUE(waitUntil([&] { return !panel->isRefreshing(); }));
    field = find<QLineEdit>(panel.get(), row + u"/field"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(waitUntil([&] { return panel->focusWidget() == field && inView(area, field); }, 60000));
    QTest::keyClicks(field, u"AIza-new"_s);
    EXPECT_EQ(field->text(), u"AIza-new"_s);
}

TEST(SettingsPanel, SourceTokensIgnoreTheShellAndEndTheirOwnEditOnly)
{
    PanelFixture f;
    f.hub->shell = {{u"GITHUB_TOKEN"_s, u"ghp_shell"_s}};
    f.hub->stored = {{u"SLACK_BOT_TOKEN"_s, u"xoxb-1"_s}};
    auto panel = f.panel();
    EXPECT_EQ(badgeOf(panel.get(), u"source.GITHUB_TOKEN"_s), u"Not set"_s);
    EXPECT_EQ(badgeOf(panel.get(), u"source.SLACK_BOT_TOKEN"_s), u"Saved"_s);

    QTest::keyClicks(find<QLineEdit>(panel.get(), u"source.GITHUB_TOKEN/field"_s), u"ghp_typed"_s);
    click(find(panel.get(), u"source.SLACK_BOT_TOKEN/update"_s));
    ASSERT_NE(find(panel.get(), u"source.SLACK_BOT_TOKEN/editor/cancel"_s), nullptr);
    // Remove on one row leaves the other row's draft; the source edit is its own.
    f.hub->stored.insert(u"GITHUB_TOKEN"_s, u"ghp_stored"_s);
    panel->onAppearRefresh();
    ASSERT_TRUE(waitUntil([&] { return !panel->isRefreshing(); }));
    click(find(panel.get(), u"source.GITHUB_TOKEN/remove"_s));
    ASSERT_TRUE(waitUntil([&] { return !f.hub->stored.contains(u"GITHUB_TOKEN"_s); }));
    ASSERT_TRUE(waitUntil([&] { return !panel->isRefreshing(); }));
    EXPECT_NE(find(panel.get(), u"source.SLACK_BOT_TOKEN/editor/cancel"_s), nullptr);
    QTest::keyClicks(find<QLineEdit>(panel.get(), u"source.SLACK_BOT_TOKEN/field"_s), u"  xoxb-new  "_s);
    click(find(panel.get(), u"source.SLACK_BOT_TOKEN/editor/save"_s));
    ASSERT_TRUE(waitUntil([&] { return f.hub->stored.value(u"SLACK_BOT_TOKEN"_s) == u"xoxb-new"_s; }));
}

TEST(SettingsPanel, StoredSettingsAreReadWhereverTheyWereWritten)
{
    PanelFixture f;
    f.defaults.setString(u"companion.appearance"_s, u"sepia"_s);
    f.defaults.setString(u"companion.workspaceReclamationTTLDays"_s, u"x"_s);
    auto panel = f.panel();
    for (const char* segment : {"system", "light", "dark"})
        EXPECT_FALSE(checked(panel.get(), u"segment."_s + QString::fromUtf8(segment)) == true);
    EXPECT_EQ(textOf(panel.get(), u"appearanceCaption"_s), u"Follows the system appearance."_s);
    EXPECT_EQ(find<QComboBox>(panel.get(), u"days"_s)->currentText(), u"30 days"_s);
    click(find(panel.get(), u"segment.dark"_s));
    EXPECT_EQ(f.defaults.string(u"companion.appearance"_s), u"dark"_s);
    EXPECT_EQ(f.appearances, QStringList{u"dark"_s});
    ASSERT_TRUE(waitUntil([&] { return checked(panel.get(), u"segment.dark"_s) == true; }));
    EXPECT_EQ(textOf(panel.get(), u"appearanceCaption"_s),
              u"Night print \u2014 the command deck, lit by the work."_s);

    // Never written: on. Written through the binding (here, by another view): shown at once.
    EXPECT_TRUE(checked(panel.get(), u"keepInDock/switch"_s) == true);
    StoredSettings::setBool(f.defaults, u"companion.keepInDock"_s, false);
    ASSERT_TRUE(waitUntil([&] { return checked(panel.get(), u"keepInDock/switch"_s) == false; }));
    // Written to the file by another program: shown at the next show.
    {
        UserDefaults elsewhere(f.defaults.filePath());
        elsewhere.setBool(u"companion.workspaceReclamation"_s, false);
        elsewhere.setString(u"companion.workspaceReclamationTTLDays"_s, u"3"_s);
        elsewhere.sync();
    }
    panel->hide();
    panel->show();
    ASSERT_TRUE(waitUntil([&] { return !panel->isRefreshing(); }));
    EXPECT_FALSE(checked(panel.get(), u"reclaimWorkspaces/switch"_s) == true);
    EXPECT_EQ(find(panel.get(), u"gracePeriod"_s), nullptr);
    click(find(panel.get(), u"reclaimWorkspaces/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), u"gracePeriod"_s) != nullptr; }));
    EXPECT_EQ(find<QComboBox>(panel.get(), u"days"_s)->currentText(), u"3 days"_s);
    EXPECT_EQ(f.defaults.intValue(u"companion.workspaceReclamationTTLDays"_s, 0), 3);

    // Without a tray the window always opens: the switch says so and cannot be changed.
    auto trayless = f.panel(false);
    EXPECT_FALSE(enabled(trayless.get(), u"keepInDock/switch"_s) == true);
    EXPECT_TRUE(labelsUnder(find(trayless.get(), u"keepInDock"_s)).join(u' ').contains(u"shows no tray"_s));
}

// Another program writes the file while the panel is up: a whole write shows at once; one cut
// short keeps the values read last and says so until a whole one comes.
TEST(SettingsPanel, AnotherProgramsWriteToTheDefaultsFileShowsAtOnce)
{
    PanelFixture f;
    auto panel = f.panel();
    const auto writeElsewhere = [&](const QByteArray& text) {
        QSaveFile out(f.defaults.filePath());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        ASSERT_TRUE(out.commit());
    };
    ASSERT_TRUE(checked(panel.get(), u"keepInDock/switch"_s) == true);
    writeElsewhere("[General]\ncompanion.keepInDock=false\ncompanion.appearance=dark\n");
    ASSERT_TRUE(waitUntil([&] { return checked(panel.get(), u"keepInDock/switch"_s) == false; }));
    EXPECT_TRUE(waitUntil([&] { return checked(panel.get(), u"segment.dark"_s) == true; }));
    EXPECT_EQ(find(panel.get(), u"defaultsUnreadable"_s), nullptr);

    writeElsewhere("[General]\ncompanion.keepInDock=true\ncompanion.appear");
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), u"defaultsUnreadable"_s) != nullptr; }));
    EXPECT_EQ(textOf(panel.get(), u"defaultsUnreadable"_s), kDefaultsUnreadable.toString());
    EXPECT_TRUE(checked(panel.get(), u"keepInDock/switch"_s) == false);
    EXPECT_EQ(f.defaults.string(u"companion.appearance"_s), u"dark"_s);

    writeElsewhere("[General]\ncompanion.keepInDock=true\ncompanion.appearance=light\n");
    ASSERT_TRUE(waitUntil([&] { return checked(panel.get(), u"keepInDock/switch"_s) == true; }));
    EXPECT_TRUE(waitUntil([&] { return checked(panel.get(), u"segment.light"_s) == true; }));
    EXPECT_TRUE(waitUntil([&] { return find(panel.get(), u"defaultsUnreadable"_s) == nullptr; }));
}

TEST(SettingsPanel, OpenAtLoginMirrorsTheAutostartEntry)
{
    PanelFixture f;
    auto panel = f.panel();
    const LoginItem item(f.folder.filePath(u"config"_s), u"/opt/quillmar/QuillmarCompanion"_s);
    EXPECT_FALSE(checked(panel.get(), u"openAtLogin/switch"_s) == true);
    click(find(panel.get(), u"openAtLogin/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return item.isEnabled(); }));
    ASSERT_TRUE(waitUntil([&] { return checked(panel.get(), u"openAtLogin/switch"_s) == true; }));
    // Removed outside: off at the next show.
    QFile::remove(item.entryPath());
    panel->hide();
    panel->show();
    EXPECT_FALSE(checked(panel.get(), u"openAtLogin/switch"_s) == true);
    // A foreign entry: the change fails and names it; the switch shows the real state.
    QDir().mkpath(QFileInfo(item.entryPath()).absolutePath());
    QFile foreign(item.entryPath());
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("[Desktop Entry]\nExec=/usr/bin/other\n");
    foreign.close();
    click(find(panel.get(), u"openAtLogin/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), u"loginItemError"_s) != nullptr; }));
    EXPECT_TRUE(textOf(panel.get(), u"loginItemError"_s).startsWith(u"Open-at-login change failed: "_s));
    EXPECT_FALSE(checked(panel.get(), u"openAtLogin/switch"_s) == true);
}

TEST(SettingsPanel, PairingShowsTheCodeOrAPlaceholderAndTheDevicesCardComesAndGoes)
{
    PanelFixture f;
    auto panel = f.panel();
    EXPECT_NE(find(panel.get(), u"card.pairing/noCode"_s), nullptr);
    EXPECT_EQ(buttonText(panel.get(), u"card.pairing/pair"_s), u"Pair a device"_s);
    EXPECT_FALSE(find(panel.get(), u"card.devices"_s));
    click(find(panel.get(), u"card.pairing/pair"_s));
    ASSERT_TRUE(waitUntil([&] { return f.hub->pairings == 1; }));

    f.hub->json = u"{\"token\":\"one-time\"}"_s;
    Q_EMIT f.hub->pairingChanged();
    EXPECT_EQ(buttonText(panel.get(), u"card.pairing/pair"_s), u"Refresh pairing code"_s);
    ASSERT_NE(find(panel.get(), u"card.pairing/qr"_s), nullptr);
    EXPECT_EQ(find(panel.get(), u"card.pairing/qr"_s)->accessibleName(),
              u"Pairing QR code, scan with the Quillmar phone app"_s);
    auto* box = find<QPlainTextEdit>(panel.get(), u"card.pairing/pairingText"_s);
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->toPlainText(), *f.hub->json);
    click(find(panel.get(), u"card.pairing/copy"_s));
    EXPECT_EQ(QApplication::clipboard()->text(), *f.hub->json);
    EXPECT_EQ(buttonText(panel.get(), u"card.pairing/copy"_s), u"Copied"_s);
    ASSERT_TRUE(waitUntil([&] { return !panel->copied(); }, 60000));
    EXPECT_EQ(buttonText(panel.get(), u"card.pairing/copy"_s), u"Copy pairing code"_s);

    const DeviceID phone(QUuid::createUuid());
    f.hub->devices = {{phone, QString(), f.clock.now(), true}};
    Q_EMIT f.hub->pairingChanged();
    ASSERT_NE(find(panel.get(), u"card.devices"_s), nullptr);
    const QString row = u"card.devices/device."_s + phone.description();
    EXPECT_EQ(textOf(panel.get(), row + u"/name"), u"Device"_s);
    EXPECT_EQ(textOf(panel.get(), row + u"/connection"), u"Connected"_s);

    // Cancel leaves it paired; Unpair takes it and the card with it.
    for (const bool confirm : {false, true}) {
        click(find(panel.get(), row + u"/remove"));
        auto* dialog = panel->findChild<QMessageBox*>(u"unpairDialog"_s);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), u"Unpair this device?"_s);
        EXPECT_EQ(dialog->text(), u"Unpair this device?"_s);
        EXPECT_EQ(dialog->informativeText(), u"Revokes this device's access to this computer. It'll need to scan the pairing QR "
                                  u"again to reconnect."_s);
        QPushButton* unpair = nullptr;
        QPushButton* cancel = nullptr;
        for (QAbstractButton* button : dialog->buttons()) {
            if (button->text() == u"Unpair device"_s)
                unpair = qobject_cast<QPushButton*>(button);
            else
                cancel = qobject_cast<QPushButton*>(button);
        }
        ASSERT_NE(unpair, nullptr);
        ASSERT_NE(cancel, nullptr);
        (confirm ? unpair : cancel)->click();
        ASSERT_TRUE(waitUntil([&] { return panel->findChild<QMessageBox*>(u"unpairDialog"_s) == nullptr
                                           || !panel->findChild<QMessageBox*>(u"unpairDialog"_s)->isVisible(); }));
        QApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return f.hub->unpaired == QList<DeviceID>{phone}; }));
    EXPECT_FALSE(find(panel.get(), u"card.devices"_s));
}

TEST(SettingsPanel, TheRelayTestTakesTheFieldsTextAndAnyEditHidesItsResult)
{
    PanelFixture f;
    auto panel = f.panel();
    auto* field = find<QLineEdit>(panel.get(), u"relayField"_s);
    auto* test = find(panel.get(), u"relayTest"_s);
    f.hub->setRelayURLString(u" \t "_s);
    EXPECT_FALSE(test->isEnabled());
    f.hub->setRelayURLString(QString());
    field->clear();
    QTest::keyClicks(field, u"wss://relay.example.org/path?x=1"_s);
    EXPECT_EQ(f.hub->relay, u"wss://relay.example.org/path?x=1"_s);
    ASSERT_TRUE(test->isEnabled());
    f.hub->relayAnswer = relay::RelayHealth::Result::badStatus(503);
    click(test);
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), u"relayResultText"_s) != nullptr; }));
    EXPECT_EQ(f.hub->checked, QStringList{u"wss://relay.example.org/path?x=1"_s});
    EXPECT_EQ(textOf(panel.get(), u"relayResultText"_s), u"Reachable, but /health returned HTTP 503."_s);
    QTest::keyClicks(field, u"x"_s);
    EXPECT_EQ(find(panel.get(), u"relayResultText"_s), nullptr);
}

TEST(SettingsPanel, DiagnosticsAndStoredDataShowTheHubsFigures)
{
    PanelFixture f;
    f.hub->counts = eventstore::EventStore::StorageCounts{.events = 1, .approvalDecisions = 1, .workers = 2, .tasks = 0};
    f.hub->tagLog = 0;
    auto panel = f.panel();
    EXPECT_EQ(find(panel.get(), u"diag.Ingest gateway"_s), nullptr);
    EXPECT_EQ(textOf(panel.get(), u"diag.Catalog/value"_s), u"no version \u00b7 3 jobs \u00b7 never fetched"_s);
    click(find(panel.get(), u"refreshCatalog"_s));
    ASSERT_TRUE(waitUntil([&] { return f.hub->catalogRefreshes == 1 && !panel->isRefreshing(); }));
    EXPECT_TRUE(enabled(panel.get(), u"refreshCatalog"_s) == true);
    EXPECT_EQ(find(panel.get(), u"statusMessage"_s), nullptr);
    f.hub->ingest = u"http://127.0.0.1:9000"_s;
    f.hub->setStatusMessage(u"line one\nline two"_s);
    EXPECT_EQ(textOf(panel.get(), u"diag.Ingest gateway/value"_s), u"http://127.0.0.1:9000"_s);
    EXPECT_EQ(textOf(panel.get(), u"statusMessage/value"_s), u"line one\nline two"_s);

    EXPECT_EQ(textOf(panel.get(), u"stat.Events/value"_s), u"1"_s);
    EXPECT_EQ(textOf(panel.get(), u"clear.approvals/detail"_s), u"1 recorded decision"_s);
    click(find(panel.get(), u"clear.approvals"_s));
    auto* dialog = panel->findChild<QMessageBox*>(u"clearDialog"_s);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->informativeText(), u"Remove the recorded approval-decision history shown in the Audit panel."_s);
    for (QAbstractButton* button : dialog->buttons())
        if (button->text() == u"Clear Approval History"_s)
            button->click();
    ASSERT_TRUE(waitUntil([&] {
        auto* detail = find<QLabel>(panel.get(), u"clear.approvals/detail"_s);
        return detail && detail->text() == u"0 recorded decisions"_s;
    }));
}

// The terminals switch follows the server's presence on every draw; the relay switch is
// stored and handed to the runtime; the allow-list repair is on until turned off.
TEST(SettingsPanel, TheTerminalsRelayAndAllowListSwitches)
{
    PanelFixture f;
    f.defaults.setBool(SettingsKeys::corrandelTerminals, true);
    auto panel = f.panel();
    const auto description = [&] {
        const QStringList texts = labelsUnder(find(panel.get(), u"corrandelTerminals"_s));
        return texts.value(1);
    };
    // Not installed or not running: off limits, the stored value still shown.
    EXPECT_TRUE(enabled(panel.get(), u"corrandelTerminals/switch"_s) == false);
    EXPECT_TRUE(checked(panel.get(), u"corrandelTerminals/switch"_s) == true);
    EXPECT_TRUE(description().startsWith(u"Needs corrandel at ~/.local/bin/corrandel with its server running"_s));
    // The program there, its server not: that is what is said.
    f.hub->terminalProgram = true;
    panel->onAppearRefresh();
    EXPECT_TRUE(enabled(panel.get(), u"corrandelTerminals/switch"_s) == false);
    EXPECT_TRUE(description().startsWith(u"corrandel is installed, but its server isn't running"_s));
    f.hub->terminalServer = true;
    panel->onAppearRefresh();
    EXPECT_TRUE(enabled(panel.get(), u"corrandelTerminals/switch"_s) == true);
    EXPECT_TRUE(description().startsWith(u"New terminals"_s));
    click(find(panel.get(), u"corrandelTerminals/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return !f.defaults.boolValue(SettingsKeys::corrandelTerminals, true); }));

    EXPECT_TRUE(checked(panel.get(), u"relayWorkers/switch"_s) == false);
    click(find(panel.get(), u"relayWorkers/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return f.hub->relaySwitches.size() == 1; }));
    EXPECT_TRUE(f.defaults.boolValue(SettingsKeys::relayWorkers, false));
    click(find(panel.get(), u"relayWorkers/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return f.hub->relaySwitches.size() == 2; }));
    EXPECT_EQ(f.hub->relaySwitches, (QList<bool>{true, false}));
    EXPECT_FALSE(f.defaults.boolValue(SettingsKeys::relayWorkers, true));

    EXPECT_TRUE(checked(panel.get(), u"repairCloudFirewall/switch"_s) == true);
    click(find(panel.get(), u"repairCloudFirewall/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return !f.defaults.boolValue(SettingsKeys::repairCloudFirewall, true); }));
    EXPECT_TRUE(checked(panel.get(), u"repairCloudFirewall/switch"_s) == false);
}

// The doorless switch needs the relay; each box line offers what its door allows and changes
// only when the runtime's door state does.
TEST(SettingsPanel, CloudBoxDoorsFollowTheRuntimesState)
{
    PanelFixture f;
    f.defaults.setBool(SettingsKeys::doorlessCloudBoxes, true);
    auto panel = f.panel();
    const auto description = [&] { return labelsUnder(find(panel.get(), u"doorlessCloudBoxes"_s)).value(1); };
    EXPECT_TRUE(enabled(panel.get(), u"doorlessCloudBoxes/switch"_s) == false);
    EXPECT_TRUE(checked(panel.get(), u"doorlessCloudBoxes/switch"_s) == true);
    EXPECT_TRUE(description().startsWith(u"Needs \"Cloud workers reach this computer through the relay\" above"_s));
    EXPECT_EQ(labelsUnder(find(panel.get(), u"cloudBoxDoors"_s)).size(), 2);

    click(find(panel.get(), u"relayWorkers/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return enabled(panel.get(), u"doorlessCloudBoxes/switch"_s) == true; }));
    EXPECT_TRUE(description().startsWith(u"A new server gets a firewall group of its own"_s));

    const QString longName = QString(300, u'w');
    f.hub->setBoxes({{.workerName = u"ada\u001b[31m\nbox"_s, .instanceID = u"i-1"_s, .isOpen = true},
                     {.workerName = longName, .instanceID = u"i-2"_s, .isOpen = false}});
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), u"door.i-2"_s) != nullptr; }));
    EXPECT_EQ(textOf(panel.get(), u"door.i-1/state"_s), u"ada[31mbox \u2014 port 22 open to this computer, closing shortly"_s);
    EXPECT_EQ(buttonText(panel.get(), u"door.i-1/action"_s), u"Seal now"_s);
    EXPECT_EQ(textOf(panel.get(), u"door.i-2/state"_s),
              QString(79, u'w') + u"\u2026 \u2014 sealed, no inbound ports"_s);
    EXPECT_EQ(buttonText(panel.get(), u"door.i-2/action"_s), u"Let me in"_s);

    click(find(panel.get(), u"door.i-1/action"_s));
    click(find(panel.get(), u"door.i-2/action"_s));
    ASSERT_TRUE(waitUntil([&] { return f.hub->doorActions.size() == 2; }));
    EXPECT_EQ(f.hub->doorActions, (QStringList{u"seal ada\u001b[31m\nbox"_s, u"reopen "_s + longName}));
    // The press itself changes no line; the runtime's new state does.
    EXPECT_EQ(buttonText(panel.get(), u"door.i-1/action"_s), u"Seal now"_s);
    f.hub->setBoxes({{.workerName = u"ada"_s, .instanceID = u"i-1"_s, .isOpen = false}});
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), u"door.i-2"_s) == nullptr; }));
    EXPECT_EQ(buttonText(panel.get(), u"door.i-1/action"_s), u"Let me in"_s);
}

// The dialog's button with `text`, pressed.
void press(QMessageBox* dialog, const QString& text)
{
    ASSERT_NE(dialog, nullptr);
    for (QAbstractButton* button : dialog->buttons())
        if (button->text() == text)
            return button->click();
    ADD_FAILURE() << "no button " << text.toStdString();
}

TEST(SettingsPanel, TheTimelineAndAllDataClearsRunOneAtATimeAndReadTheFiguresAgain)
{
    PanelFixture f;
    f.hub->counts = eventstore::EventStore::StorageCounts{.events = 1, .approvalDecisions = 2, .workers = 2, .tasks = 1};
    f.hub->tagLog = 2048;
    auto panel = f.panel();
    EXPECT_EQ(textOf(panel.get(), u"clear.timeline/detail"_s), u"1 event in the timeline"_s);
    EXPECT_EQ(textOf(panel.get(), u"clear.all/detail"_s), u"Timeline, approvals, workers, tasks, and the Tag log"_s);
    const auto dialog = [&] { return panel->findChild<QMessageBox*>(u"clearDialog"_s); };

    // Cancel leaves everything as it was.
    click(find(panel.get(), u"clear.all"_s));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->text(), u"Clear All Data"_s);
    EXPECT_TRUE(dialog()->informativeText().startsWith(u"Wipe all stored data on this computer"_s));
    dialog()->findChild<QPushButton*>(u"cancel"_s)->click();
    QApplication::processEvents();
    EXPECT_TRUE(f.hub->clears.isEmpty());

    // While the first clear runs the rows are refused; the figures are read once it ends.
    f.hub->holdClears = true;
    click(find(panel.get(), u"clear.all"_s));
    press(dialog(), u"Clear All Data"_s);
    ASSERT_TRUE(waitUntil([&] { return panel->isClearing() && !dialog(); }));
    EXPECT_TRUE(enabled(panel.get(), u"clear.timeline"_s) == false);
    const int readsBefore = f.hub->countReads;
    panel->findChild<QPushButton*>(u"clear.timeline"_s)->click();
    QApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
    f.hub->gate.setSingleShot(true);
    f.hub->gate.start(0);
    ASSERT_TRUE(waitUntil([&] { return !panel->isClearing() && !panel->isRefreshing(); }));
    EXPECT_EQ(f.hub->clears, QStringList{u"all"_s});
    EXPECT_GT(f.hub->countReads, readsBefore);
    EXPECT_EQ(textOf(panel.get(), u"stat.Workers/value"_s), u"0"_s);
    EXPECT_EQ(textOf(panel.get(), u"clear.timeline/detail"_s), u"0 events in the timeline"_s);
    EXPECT_TRUE(enabled(panel.get(), u"clear.timeline"_s) == true);

    // A store that fails: its reason shows in Diagnostics, the figures are read again all the same.
    f.hub->holdClears = false;
    f.hub->failClears = true;
    f.hub->counts->events = 5;
    click(find(panel.get(), u"clear.timeline"_s));
    press(dialog(), u"Clear Timeline & Events"_s);
    ASSERT_TRUE(waitUntil([&] { return !panel->isClearing() && !panel->isRefreshing() && f.hub->clears.size() == 2; }));
    EXPECT_EQ(f.hub->clears.last(), u"timeline"_s);
    EXPECT_EQ(textOf(panel.get(), u"statusMessage/value"_s), u"Couldn't clear stored activity: disk I/O error"_s);
    EXPECT_EQ(textOf(panel.get(), u"stat.Events/value"_s), u"5"_s);
}

// Shown only with an adoption centre; the hand-over needs the relay and the box needs the
// hand-over; the runtime turning the one-shot switch off shows at once.
TEST(SettingsPanel, SupervisedWorkerSwitchesNeedTheAdoptionCentreAndTheRelay)
{
    PanelFixture f;
    auto panel = f.panel();
    EXPECT_EQ(find(panel.get(), u"supervisedWorkers"_s), nullptr);
    EXPECT_EQ(find(panel.get(), u"superviseNextWorker"_s), nullptr);

    f.hub->setSupervision(true, {});
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), u"supervisedWorkers"_s) != nullptr; }));
    // No workers and no blob: the two switches alone.
    EXPECT_EQ(labelsUnder(find(panel.get(), u"supervisedWorkers"_s)).size(), 4);
    const auto description = [&] { return labelsUnder(find(panel.get(), u"superviseNextWorker"_s)).value(1); };
    EXPECT_TRUE(enabled(panel.get(), u"superviseNextWorker/switch"_s) == false);
    EXPECT_TRUE(enabled(panel.get(), u"superviseOnBox/switch"_s) == false);
    EXPECT_EQ(description(), u"Needs \"Cloud workers reach this computer through the relay\" above: a tunnel worker "
                             u"has no relay channel for a supervisor to hold."_s);
    EXPECT_TRUE(labelsUnder(find(panel.get(), u"superviseOnBox"_s)).value(1).contains(u"this computer can then sleep"_s));

    click(find(panel.get(), u"relayWorkers/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return enabled(panel.get(), u"superviseNextWorker/switch"_s) == true; }));
    EXPECT_TRUE(enabled(panel.get(), u"superviseOnBox/switch"_s) == false);
    EXPECT_TRUE(description().startsWith(u"The next worker is minted against a supervisor running in a container on "
                                         u"this computer, and this computer stops adopting its channel."_s));
    click(find(panel.get(), u"superviseNextWorker/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return enabled(panel.get(), u"superviseOnBox/switch"_s) == true; }));
    EXPECT_TRUE(f.defaults.boolValue(SettingsKeys::superviseNextWorker, false));
    click(find(panel.get(), u"superviseOnBox/switch"_s));
    ASSERT_TRUE(waitUntil([&] { return f.defaults.boolValue(SettingsKeys::superviseOnBox, false); }));

    // The runtime hands one worker over and turns the switch off; its list changes with it.
    f.defaults.setBool(SettingsKeys::superviseNextWorker, false);
    f.hub->setSupervision(true, {{.name = u"ada"_s, .containerName = u"quillmar-supervisor"_s}});
    ASSERT_TRUE(waitUntil([&] { return checked(panel.get(), u"superviseNextWorker/switch"_s) == false; }));
    EXPECT_TRUE(enabled(panel.get(), u"superviseOnBox/switch"_s) == false);
    EXPECT_TRUE(checked(panel.get(), u"superviseOnBox/switch"_s) == true);
}

// Names from outside are shown plain and cut; Forget asks first, Cancel keeps the worker, the
// destructive button forgets exactly that worker.
TEST(SettingsPanel, ForgettingASupervisedWorkerAsksAndNamesItPlain)
{
    PanelFixture f;
    const QString raw = u"ada\u001b[2J\nbox"_s;
    const QString longName = QString(300, u'w');
    f.hub->adoption = true;
    f.hub->supervised = {{.name = raw, .containerName = u"quillmar-supervisor-1"_s},
                         {.name = longName, .containerName = u"quillmar-supervisor-2"_s}};
    auto panel = f.panel();
    QApplication::processEvents();
    QList<QWidget*> rows;
    for (QWidget* row : panel->findChildren<QWidget*>(u"supervisedWorker"_s))
        if (row->isVisibleTo(panel.get()))
            rows.append(row);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(textOf(rows[0], u"name"_s), u"ada[2Jbox \u2014 held by quillmar-supervisor-1"_s);
    EXPECT_EQ(textOf(rows[1], u"name"_s), QString(79, u'w') + u"\u2026 \u2014 held by quillmar-supervisor-2"_s);

    const auto dialog = [&] { return panel->findChild<QMessageBox*>(u"forgetDialog"_s); };
    click(find(rows[0], u"forget"_s));
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(panel->supervisedToForget());
    EXPECT_EQ(panel->supervisedToForget()->name, raw);
    EXPECT_EQ(dialog()->text(), u"Forget this worker?"_s);
    EXPECT_EQ(dialog()->informativeText(),
              u"The sealing keys for ada[2Jbox's channel go with this record \u2014 this computer can never hear that "
              u"box again. If the box is still running it stays running, and billing, until you stop it at the "
              u"provider."_s);
    EXPECT_EQ(dialog()->textFormat(), Qt::PlainText);
    press(dialog(), u"Cancel"_s);
    ASSERT_TRUE(waitUntil([&] { return !dialog(); }));
    EXPECT_FALSE(panel->supervisedToForget());
    EXPECT_TRUE(f.hub->forgotten.isEmpty());

    click(find(rows[0], u"forget"_s));
    press(dialog(), u"Forget ada[2Jbox"_s);
    // The closed box goes from the event loop; the next one is looked up only once it has.
    ASSERT_TRUE(waitUntil([&] { return f.hub->forgotten.size() == 1 && !dialog(); }));
    EXPECT_FALSE(panel->supervisedToForget());
    EXPECT_EQ(f.hub->forgotten, QStringList{raw});
    ASSERT_TRUE(waitUntil([&] {
        return find(panel.get(), u"supervisedWorker/name"_s)
               && textOf(panel.get(), u"supervisedWorker/name"_s).startsWith(u"www"_s);
    }));
    // A long name is cut in the dialog too.
    click(find(panel.get(), u"supervisedWorker/forget"_s));
    ASSERT_NE(dialog(), nullptr);
    QStringList buttons;
    for (QAbstractButton* button : dialog()->buttons())
        buttons.append(button->text());
    EXPECT_TRUE(buttons.contains(u"Forget "_s + QString(79, u'w') + u"\u2026"_s)) << buttons.join(u" | ").toStdString();
    press(dialog(), u"Cancel"_s);
    ASSERT_TRUE(waitUntil([&] { return !dialog(); }));
    EXPECT_EQ(f.hub->forgotten.size(), 1);
}

// The pairing blob of the last supervisor started here: its line with the time it was made,
// the blob selectable, and a copy only on the button.
TEST(SettingsPanel, TheSupervisorsPairingBlobIsShownAndCopiedOnlyOnItsButton)
{
    PanelFixture f;
    f.hub->adoption = true;
    QApplication::clipboard()->setText(u"before"_s);
    auto panel = f.panel();
    EXPECT_EQ(find(panel.get(), u"pairingBlobLine"_s), nullptr);
    EXPECT_EQ(find(panel.get(), u"copyPairingBlob"_s), nullptr);

    const QString blob = u"quillmar-supervisor://pair?token=Zm9vYmFyYmF6cXV4"_s;
    const Date at = Date::fromUnixSeconds(1'800'000'000);
    f.hub->blob = blob;
    f.hub->blobAt = at;
    Q_EMIT f.hub->supervisorsChanged();
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), u"pairingBlobLine"_s) != nullptr; }));
    EXPECT_EQ(textOf(panel.get(), u"pairingBlobLine"_s),
              u"Pair the phone by pasting this link \u2014 the token in it lasts two minutes from when the supervisor "
              u"started ("_s + QLocale().toString(at.toDateTime().toLocalTime().time(), QLocale::ShortFormat) + u")."_s);
    auto* shown = find<QLabel>(panel.get(), u"pairingBlob"_s);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), blob);
    EXPECT_TRUE(shown->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(QApplication::clipboard()->text(), u"before"_s);
    EXPECT_FALSE(panel->copied());
    click(find(panel.get(), u"copyPairingBlob"_s));
    EXPECT_EQ(QApplication::clipboard()->text(), blob);
    EXPECT_TRUE(panel->copied());
    // Without an adoption centre the block, and the blob with it, is gone.
    f.hub->setSupervision(false, {});
    ASSERT_TRUE(waitUntil([&] { return find(panel.get(), u"pairingBlob"_s) == nullptr; }));
}

// One row per built-in guide, whole-row buttons, then the push caveat; a row opens that
// guide's sheet, "Done" or the desktop's own dismissal closes it.
TEST(SettingsPanel, RelayGuideRowsOpenTheirSheetAndItsCloseClearsIt)
{
    PanelFixture f;
    auto panel = f.panel();
    const QList<relay::RelaySetupGuide>& guides = relay::RelaySetupGuides::all();
    ASSERT_FALSE(guides.isEmpty());
    for (const relay::RelaySetupGuide& guide : guides) {
        const QString row = u"guide."_s + guide.id;
        EXPECT_EQ(textOf(panel.get(), row + u"/name"), guide.name);
        EXPECT_EQ(textOf(panel.get(), row + u"/effort"), guide.effort + u" \u00b7 " + guide.cost);
    }
    EXPECT_EQ(textOf(panel.get(), u"relayGuides/pushCaveat"_s), relay::RelaySetupGuides::noPushWakes());
    EXPECT_FALSE(panel->openGuide());

    // A press near the row's right edge (by the chevron, away from its texts) opens it too.
    auto* first = find(panel.get(), u"guide."_s + guides[0].id);
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() - 30, first->height() / 2));
    ASSERT_TRUE(panel->openGuide());
    EXPECT_EQ(*panel->openGuide(), guides[0]);
    ASSERT_NE(panel->guideSheet(), nullptr);
    EXPECT_EQ(panel->guideSheet()->guide(), guides[0]);
    EXPECT_EQ(panel->guideSheet()->size(), QSize(560, 620));
    QPointer<RelaySetupStepsSheet> sheet = panel->guideSheet();
    click(sheet->findChild<QWidget*>(u"done"_s));
    EXPECT_FALSE(panel->openGuide());
    EXPECT_EQ(panel->guideSheet(), nullptr);
    EXPECT_FALSE(sheet->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());

    click(find(panel.get(), u"guide."_s + guides.last().id));
    ASSERT_NE(panel->guideSheet(), nullptr);
    EXPECT_EQ(panel->guideSheet()->guide(), guides.last());
    panel->guideSheet()->reject();
    EXPECT_FALSE(panel->openGuide());
    EXPECT_EQ(panel->guideSheet(), nullptr);
}

relay::RelaySetupGuide guideOf(QList<relay::RelaySetupGuide::Step> steps, QStringList prerequisites = {},
                               QStringList caveats = {})
{
    relay::RelaySetupGuide guide;
    guide.id = u"test"_s;
    guide.name = u"<b>My</b> box"_s;
    guide.symbol = u"server.rack"_s;
    guide.summary = u"never shown"_s;
    guide.effort = u"About 5 minutes"_s;
    guide.cost = u"Free"_s;
    guide.prerequisites = std::move(prerequisites);
    guide.steps = std::move(steps);
    guide.resultURL = u"wss://relay.example.com"_s;
    guide.caveats = std::move(caveats);
    return guide;
}

// The texts shown under a section of the sheet, in order.
QStringList sectionTexts(QWidget* sheet, const QString& section)
{
    QWidget* holder = sheet->findChild<QWidget*>(section);
    return holder ? labelsUnder(holder) : QStringList{u"(no "_s + section + u')'};
}

TEST(RelaySetupStepsSheet, EverySectionShowsEvenEmptyAndStepsKeepTheirOwnNumbers)
{
    PanelFixture f;
    const auto show = [&](relay::RelaySetupGuide guide) {
        auto sheet = std::make_unique<RelaySetupStepsSheet>(f.environment, std::move(guide), [] {});
        sheet->show();
        QApplication::processEvents();
        return sheet;
    };

    // No prerequisites, steps or caveats: the five titles, upper-cased, with nothing under them
    // but the address and the shared tips.
    {
        auto sheet = show(guideOf({}));
        EXPECT_EQ(sectionTexts(sheet.get(), u"prerequisites"_s), QStringList{u"BEFORE YOU START"_s});
        EXPECT_EQ(sectionTexts(sheet.get(), u"steps"_s), QStringList{u"STEPS"_s});
        EXPECT_EQ(sectionTexts(sheet.get(), u"caveats"_s), QStringList{u"WORTH KNOWING"_s});
        EXPECT_EQ(sectionTexts(sheet.get(), u"result"_s),
                  (QStringList{u"THEN PASTE THIS AS YOUR RELAY URL"_s, u"wss://relay.example.com"_s,
                               u"On your phone too \u2014 they dial the relay independently."_s}));
        const QStringList tips = sectionTexts(sheet.get(), u"troubleshooting"_s);
        ASSERT_EQ(tips.size(), 1 + 2 * relay::RelaySetupGuides::tips().size());
        EXPECT_EQ(tips[0], u"IF IT DOESN'T CONNECT"_s);
        EXPECT_EQ(tips[1], u"\u2022"_s);
        EXPECT_EQ(tips[2], relay::RelaySetupGuides::tips()[0]);
        // Shown as typed, never read as markup; the summary is not shown.
        EXPECT_EQ(textOf(sheet.get(), u"header/name"_s), u"<b>My</b> box"_s);
        EXPECT_EQ(find<QLabel>(sheet.get(), u"header/name"_s)->textFormat(), Qt::PlainText);
        EXPECT_EQ(textOf(sheet.get(), u"header/effort"_s), u"About 5 minutes \u00b7 Free"_s);
        EXPECT_FALSE(labelsUnder(sheet.get()).contains(u"never shown"_s));
    }

    // Steps 1, 2, 4: each marked by its own number; only a step with a command has a block,
    // which keeps every line and can be selected.
    {
        auto sheet = show(guideOf({{1, u"Install."_s, u"apt-get install relay\nrelay --version"_s},
                                   {2, u"Start it."_s, std::nullopt},
                                   {4, u"Check it."_s, u"curl https://relay.example.com/health"_s}},
                                  {u"A box."_s}, {u"It costs."_s}));
        EXPECT_EQ(sectionTexts(sheet.get(), u"step.1"_s),
                  (QStringList{u"1."_s, u"Install."_s, u"apt-get install relay\nrelay --version"_s}));
        EXPECT_EQ(sectionTexts(sheet.get(), u"step.2"_s), (QStringList{u"2."_s, u"Start it."_s}));
        EXPECT_EQ(find(sheet.get(), u"step.2/command"_s), nullptr);
        EXPECT_EQ(sectionTexts(sheet.get(), u"step.4"_s).value(0), u"4."_s);
        EXPECT_EQ(sheet->findChild<QWidget*>(u"step.3"_s), nullptr);
        auto* command = find<QLabel>(sheet.get(), u"step.1/command/text"_s);
        ASSERT_NE(command, nullptr);
        EXPECT_TRUE(command->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_TRUE(find<QLabel>(sheet.get(), u"result/url"_s)->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(sectionTexts(sheet.get(), u"prerequisites"_s), (QStringList{u"BEFORE YOU START"_s, u"\u2022"_s, u"A box."_s}));
        EXPECT_EQ(sectionTexts(sheet.get(), u"caveats"_s), (QStringList{u"WORTH KNOWING"_s, u"\u2022"_s, u"It costs."_s}));
    }

    // Long texts wrap inside the fixed width and the column scrolls under a header that stays.
    {
        QList<relay::RelaySetupGuide::Step> steps;
        for (int id = 1; id <= 12; ++id)
            steps.append({id, u"a long line of words "_s.repeated(12), u"echo "_s + u"relay "_s.repeated(20)});
        auto sheet = show(guideOf(steps));
        EXPECT_EQ(sheet->size(), QSize(560, 620));
        auto* scroll = sheet->findChild<QScrollArea*>(u"scroll"_s);
        ASSERT_NE(scroll, nullptr);
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
        for (QLabel* shown : sheet->findChildren<QLabel*>(u"text"_s)) {
            EXPECT_LE(shown->mapTo(sheet.get(), QPoint(shown->width(), 0)).x(), 560);
            if (shown->wordWrap()) {
                EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << shown->text().toStdString();
            }
        }
        QWidget* done = sheet->findChild<QWidget*>(u"done"_s);
        const QPoint before = done->mapTo(sheet.get(), QPoint());
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QApplication::processEvents();
        EXPECT_EQ(done->mapTo(sheet.get(), QPoint()), before);
        EXPECT_TRUE(done->isVisible());
    }
}

TEST(RelaySetupStepsSheet, Golden)
{
    for (const bool dark : {false, true}) {
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        PanelFixture f;
        const std::optional<relay::RelaySetupGuide> guide = relay::RelaySetupGuides::guide(u"cloudflare"_s);
        ASSERT_TRUE(guide);
        RelaySetupStepsSheet sheet(f.environment, *guide, [] {});
        sheet.show();
        QApplication::processEvents();
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&sheet),
                                             u"relay-guide-sheet-"_s + (dark ? u"dark"_s : u"light"_s));
    }
}

TEST(SettingsPanel, EachSnapshotReadHandsTheCatalogueModelListsToTheAssistantsCatalog)
{
    PanelFixture f;
    auto assistant = std::make_shared<AssistantServices>();
    assistant->catalog = std::make_shared<llm::LLMModelCatalog>();
    assistant->notifier = std::make_shared<llm::LLMProviderSettingsNotifier>();
    assistant->keys = std::make_shared<AssistantKeyStore>();
    f.hub->providerModels = {{u"anthropic"_s, {{u"claude-z"_s, u"Z"_s}, {u"claude-y"_s, u"Y"_s}}}};
    auto view = std::make_unique<SettingsPanelView>(SettingsPanelView::Deps{
        .hub = f.hub, .environment = f.environment, .defaults = f.defaults, .assistant = assistant});
    view->resize(720, 900);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return !view->isRefreshing(); }));
    ASSERT_NE(view->voiceCard(), nullptr);
    ASSERT_NE(view->modelsCard(), nullptr);
    EXPECT_NE(find(view.get(), u"card.voice"_s), nullptr);
    EXPECT_NE(find(view.get(), u"card.models"_s), nullptr);
    const QList<llm::LLMModelOption> options = assistant->catalog->pickerOptions({}, llm::LLMProviderPreset::anthropic);
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options[0].id, u"claude-z"_s);
    EXPECT_EQ(options[1].label, u"Y"_s);
    // A later snapshot without lists keeps them.
    f.hub->providerModels.clear();
    view->onAppearRefresh();
    ASSERT_TRUE(waitUntil([&] { return !view->isRefreshing(); }));
    EXPECT_EQ(assistant->catalog->pickerOptions({}, llm::LLMProviderPreset::anthropic), options);
    // Without the assistant's services the panel has no assistant cards.
    EXPECT_EQ(f.panel()->voiceCard(), nullptr);
}

// Every wrapped caption (section captions, card intros, the assistant cards' captions) gets
// the height its lines need inside the scrolling column, at narrow and wide windows alike.
TEST(SettingsPanel, WrappedCaptionsShowWhole)
{
    PanelFixture f;
    auto assistant = std::make_shared<AssistantServices>();
    assistant->catalog = std::make_shared<llm::LLMModelCatalog>();
    assistant->notifier = std::make_shared<llm::LLMProviderSettingsNotifier>();
    assistant->keys = std::make_shared<AssistantKeyStore>();
    auto view = std::make_unique<SettingsPanelView>(SettingsPanelView::Deps{
        .hub = f.hub, .environment = f.environment, .defaults = f.defaults, .assistant = assistant});
    view->show();
    ASSERT_TRUE(waitUntil([&] { return !view->isRefreshing(); }));
    for (const int width : {480, 720, 1100}) {
        view->resize(width, 800);
        QApplication::processEvents();
        int wrapped = 0;
        for (const QLabel* shown : view->findChildren<QLabel*>()) {
            if (!shown->wordWrap() || shown->text().isEmpty() || !shown->isVisibleTo(view.get()))
                continue;
            ++wrapped;
            EXPECT_GE(shown->height(), shown->heightForWidth(shown->width()))
                << width << " wide: " << shown->text().toStdString();
        }
        EXPECT_GT(wrapped, 0);
    }
}

TEST(SettingsPanel, Golden)
{
    for (const bool dark : {false, true}) {
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        PanelFixture f;
        f.hub->status = u"Listening on port 49152"_s;
        f.hub->port = 49152;
        f.hub->connected = 1;
        f.hub->devices = {{DeviceID(QUuid(u"5A1E0000-0000-4000-8000-000000000001"_s)), u"Pixel 8"_s,
                           Date::fromUnixSeconds(1'790'000'000), true}};
        f.hub->stored = {{u"ANTHROPIC_API_KEY"_s, u"sk-ant-x"_s}};
        f.hub->shell = {{u"OPENAI_API_KEY"_s, u"sk-x"_s}};
        f.hub->counts = eventstore::EventStore::StorageCounts{.events = 12, .approvalDecisions = 3, .workers = 2, .tasks = 1};
        f.hub->relay = u"wss://relay.example.org"_s;
        f.hub->boxes = {{.workerName = u"ada"_s, .instanceID = u"i-1"_s, .isOpen = true}};
        f.hub->adoption = true;
        f.hub->supervised = {{.name = u"ada"_s, .containerName = u"quillmar-supervisor-ada"_s}};
        f.hub->blob = u"quillmar-supervisor://pair?token=Zm9vYmFyYmF6cXV4"_s;
        f.hub->blobAt = Date::fromUnixSeconds(1'790'000'000);
        auto panel = f.panel();
        panel->resize(720, 5900);
        QApplication::processEvents();
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(panel.get()),
                                             u"settings-panel-"_s + (dark ? u"dark"_s : u"light"_s));
    }
}

// The mail account card after a rejected test and as the summary, and the browser capture
// card switched on with its token shown.
TEST(SettingsPanel, MailAndCaptureCardsGolden)
{
    for (const bool dark : {false, true}) {
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        PanelFixture f;
        f.hub->mailAnswer = {.failure = u"Couldn't sign in to imap.example.org over IMAP: NO [AUTHENTICATIONFAILED] "
                                        u"Authentication failed."_s,
                             .rejected = true,
                             .details = std::nullopt};
        MailAccountCard form(f.hub.get());
        form.resize(560, 10);
        form.emailField()->setText(u"ann@example.org"_s);
        Q_EMIT form.emailField()->textEdited(u"ann@example.org"_s);
        form.passwordField()->setText(u"pw"_s);
        Q_EMIT form.passwordField()->textEdited(u"pw"_s);
        form.startTest();
        ASSERT_TRUE(quillmar::tests::waitUntil([&] { return form.state().errorText.has_value(); }, 60000));
        EXPECT_TRUE(form.state().advancedExpanded);
        form.resize(560, form.heightForWidth(560) > 0 ? form.heightForWidth(560) : form.sizeHint().height());
        QApplication::processEvents();
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&form),
                                             u"mail-account-form-"_s + (dark ? u"dark"_s : u"light"_s));

        f.hub->mailSaved.imapUser = u"ann@example.org"_s;
        f.hub->mailSaved.smtpFrom = u"news@example.org"_s;
        f.hub->mailSaved.hasPassword = true;
        using SignIn = automationsources::EmailSignIn;
        f.hub->watches = {{u"INBOX"_s, {SignIn::State::watching, u"ann@example.org"_s, QString()}}};
        MailAccountCard summary(f.hub.get());
        summary.loadSavedAccount();
        ASSERT_TRUE(quillmar::tests::waitUntil([&] { return summary.state().savedUser.has_value(); }, 60000));
        summary.resize(560, summary.sizeHint().height());
        QApplication::processEvents();
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&summary),
                                             u"mail-account-summary-"_s + (dark ? u"dark"_s : u"light"_s));
        // The watcher's next sign-in fails: the card follows at once, without a reload.
        f.hub->watches = {{u"INBOX"_s, {SignIn::State::failed, u"ann@example.org"_s, u"Couldn't sign in"_s}}};
        Q_EMIT f.hub->mailWatchesChanged();
        auto* line = summary.findChild<QLabel*>(u"summaryLine"_s);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), u"Not watching INBOX: Couldn't sign in"_s);
        EXPECT_FALSE(summary.findChild<QWidget*>(u"workingSeal"_s)->isVisibleTo(&summary));
        EXPECT_TRUE(summary.findChild<QWidget*>(u"notWorkingMark"_s)->isVisibleTo(&summary));

        f.hub->captureToken = u"Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF"_s;
        f.defaults.setInt(u"companion.captureIngressPort"_s, 8767);
        BrowserCaptureCard capture(f.hub.get(), f.defaults);
        EXPECT_EQ(capture.endpointText(), u"http://127.0.0.1:8767"_s);
        f.hub->capturePort = 8766;
        EXPECT_EQ(capture.endpointText(), u"http://127.0.0.1:8766"_s);
        capture.setCaptureEnabled(true);
        ASSERT_TRUE(quillmar::tests::waitUntil([&] { return capture.token().has_value(); }, 60000));
        capture.toggleRevealed();
        capture.resize(560, capture.sizeHint().height());
        QApplication::processEvents();
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&capture),
                                             u"browser-capture-"_s + (dark ? u"dark"_s : u"light"_s));
    }
    EXPECT_EQ(BrowserCaptureCard::displayedPort(std::nullopt, 0), 8765);
}

} // namespace
} // namespace quillmar::settingsviews::tests
