#pragma once
// The Settings panel: a status header, then the sections of cards that configure this
// computer's companion: the application's behaviour, this computer's assistant (given its
// services) with where its speech engines and video ingest are, the agent keys handed to
// workers, the automation sources' tokens, pairing, the paired devices, the relay with the
// guides to a relay of one's own, diagnostics and stored data. Each catalogue snapshot the panel reads hands its per-provider model lists to the
// assistant's model catalog. Cards of later versions are absent, and so is a section heading
// with none of its cards built.
//
// The supervised workers block shows only while the runtime has a worker adoption centre, so
// no switch promises a hand-over nothing performs. The supervisor's pairing blob holds a live
// token: it is shown, and copied to the clipboard only by its button; it reaches no log.
//
// Each card shows the hub's state as it is now and is drawn again when the hub announces a
// change; the stored settings are read from the user defaults when the panel shows and after
// every write made through `StoredSettings`. On every show the login item, the stored-data
// figures and the key states are read again.
//
// Keys and tokens: typed into masked fields (no copy, no drag, no context menu), held in the
// drafts only until saved, cancelled or the panel hides, which drops every draft; they reach
// no log, setting, accessible name, tooltip or clipboard. A save the keyring refuses keeps
// the draft and says "Couldn't save the key: " with the keyring's reason.
//
// Thread: main thread only.

#include "QuillmarCompanion/Views/Settings/KeptTasks.h"
#include "QuillmarCompanion/Views/Settings/LoginItem.h"
#include "QuillmarCompanion/Views/Settings/SettingsHub.h"
#include "QuillmarCompanion/Views/Settings/SettingsTexts.h"

#include "QuillmarNetworking/Transport/Relay/RelaySetupGuides.h"

#include "QuillmarUI/Panels/PanelScaffold.h"

#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {
class RuntimesHub;
} // namespace quillmar::runtime

namespace quillmar::runtimeviews {
class CloudRuntimeCard;
} // namespace quillmar::runtimeviews

namespace quillmar::ui {
class LiveIndicator;
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar {
class ConnectorKeychain;
} // namespace quillmar

namespace quillmar::settingsviews {

class DefaultsFileWatch;

class SettingsCard;
class RelaySetupStepsSheet;
class MCPConnectorsCard;
class ModelsSettingsCard;
class SkillPacksCard;
class SpeechVideoSettingsCard;
class MailAccountCard;
class BrowserCaptureCard;
class VoiceAISettingsCard;
struct AssistantServices;

class SettingsPanelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QStringView kPanelKey = u"settings";
    static constexpr double kStaggerDelay = 0.05;
    static constexpr int kCopiedMilliseconds = 2000;
    // A worker name in a cloud box's or a supervised worker's line is cut to this many
    // characters.
    static constexpr qsizetype kShownNameLength = 80;

    struct AgentKeyRow {
        QString title;
        AgentCredential credential;
        // The agent option the row keys; empty for the OpenRouter row.
        QString agentID = {};
    };
    struct SourceTokenSpec {
        QString label;
        QString variable;
        QString placeholder;
        QString hint;
    };

    struct Deps {
        std::shared_ptr<SettingsHub> hub;
        ui::QMEnvironment& environment;
        UserDefaults& defaults;
        ui::PanelChrome chrome = ui::PanelChrome::window;
        // Applies a stored appearance to the application (none: it applies at the next start).
        std::function<void(const QString& raw)> applyAppearance = {};
        // Whether a tray shows, so the program can start in it alone.
        bool trayAvailable = false;
        LoginItem loginItem = LoginItem();
        // The assistant's services; none leaves out the cards of this computer's assistant.
        std::shared_ptr<AssistantServices> assistant = nullptr;
        // The keyring of the tool connectors (none: the application's keyring service).
        std::shared_ptr<ConnectorKeychain> connectorKeychain = nullptr;
        // The Runtimes port the cloud runtime card stores its bridge through; none leaves the
        // card out.
        std::shared_ptr<runtime::RuntimesHub> runtimes = nullptr;
    };

    explicit SettingsPanelView(Deps deps, QWidget* parent = nullptr);
    ~SettingsPanelView() override;

    // The eight rows of the Agent keys card, in order; built once.
    [[nodiscard]] static const QList<AgentKeyRow>& agentKeyRows();
    [[nodiscard]] static const QList<SourceTokenSpec>& sourceTokenSpecs();
    // The twelve key names whose "From shell" state is read.
    [[nodiscard]] static const QStringList& knownKeyNames();
    // The caption under the appearance picker for a stored text.
    [[nodiscard]] static QString appearanceCaption(const QString& raw);
    // The result line of a relay check.
    [[nodiscard]] static QString relayResultText(const relay::RelayHealth::Result& result);
    // The catalog line: "checking…" before the first read, else the version, the job count and
    // where the copy came from, joined by " · ".
    [[nodiscard]] static QString catalogSummary(const std::optional<runtime::CatalogSnapshot>& snapshot, Date now);
    // A figure's detail: "<n> event(s) in the timeline", "<n> recorded decision(s)".
    [[nodiscard]] static QString countDetail(std::optional<std::int64_t> count, const QString& noun);
    // A name from outside as one line of plain characters, cut to `kShownNameLength`.
    [[nodiscard]] static QString shownName(const QString& name);
    // The confirmation's message for forgetting a supervised worker of this (shown) name.
    [[nodiscard]] static QString forgetMessage(const QString& name);

    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    // The turns a redrawn row or card is waited for before it is given up.
    static constexpr int kRowRevealTurns = 8;
    // Scrolls the Agent keys card into view once it is laid out (a key the model server
    // refused is mended there). With `variable`, the row of that key is opened for Update and
    // brought into view with the keyboard in its field; without, the card's first key field.
    void revealAgentKeys(std::optional<QString> variable = std::nullopt, int turnsLeft = kRowRevealTurns);
    // The key variable of the Agent keys row of `worker`'s agent: the row whose agent runs on
    // the worker's provider, the one its runtime or name names when several do; none when no
    // row is the worker's.
    [[nodiscard]] static std::optional<QString> agentKeyVariable(const Worker& worker);
    [[nodiscard]] SettingsCard* agentKeysCard() const { return m_agentKeys; }
    [[nodiscard]] VoiceAISettingsCard* voiceCard() const { return m_voiceCard; }
    [[nodiscard]] ModelsSettingsCard* modelsCard() const { return m_modelsCard; }
    [[nodiscard]] SpeechVideoSettingsCard* speechCard() const { return m_speechCard; }
    [[nodiscard]] MCPConnectorsCard* connectorsCard() const { return m_connectorsCard; }
    [[nodiscard]] SkillPacksCard* skillPacksCard() const { return m_skillPacksCard; }
    // The hub the cards reach the runtime through (a window probe points its sign-in test at a
    // server of its own).
    [[nodiscard]] SettingsHub* hub() const { return m_hub.get(); }
    [[nodiscard]] MailAccountCard* mailAccountCard() const { return m_mailAccountCard; }
    [[nodiscard]] BrowserCaptureCard* browserCaptureCard() const { return m_browserCaptureCard; }
    [[nodiscard]] runtimeviews::CloudRuntimeCard* cloudRuntimeCard() const { return m_cloudRuntimeCard; }
    [[nodiscard]] bool copied() const { return m_copied; }
    // The watch on the defaults file another program may write.
    [[nodiscard]] DefaultsFileWatch* defaultsWatch() const { return m_defaultsWatch; }
    [[nodiscard]] bool isRefreshing() const { return m_refreshing > 0; }
    // A clear of stored data is running; another is refused until it has finished.
    [[nodiscard]] bool isClearing() const { return m_clearing; }
    [[nodiscard]] const QSet<QString>& savedKeyVars() const { return m_savedKeyVars; }
    [[nodiscard]] const QSet<QString>& shellKeyVars() const { return m_shellKeyVars; }
    [[nodiscard]] const QSet<QString>& savedSourceVars() const { return m_savedSourceVars; }
    [[nodiscard]] bool hasDrafts() const { return !m_keyDrafts.isEmpty() || !m_sourceDrafts.isEmpty(); }
    // The worker whose Forget waits for its confirmation.
    [[nodiscard]] const std::optional<runtime::SupervisedWorkerRow>& supervisedToForget() const
    {
        return m_supervisedToForget;
    }
    // The relay guide whose sheet is open, and that sheet.
    [[nodiscard]] const std::optional<relay::RelaySetupGuide>& openGuide() const { return m_openGuide; }
    [[nodiscard]] RelaySetupStepsSheet* guideSheet() const;

    // The appear action: the login item, the storage figures and the key states read again.
    void onAppearRefresh();

Q_SIGNALS:
    // A refresh started by `onAppearRefresh` or an action has finished.
    void refreshed();
    // A key or token save or removal has finished (and the key state was read again).
    void keyActionFinished();
    void relayChecked();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* sectionHeading(const QString& title, const QString& caption);
    void drawHeader();
    void drawApplication();
    QWidget* cloudBoxDoorsBlock();
    QWidget* supervisedWorkersBlock();
    QWidget* supervisedWorkerRow(const runtime::SupervisedWorkerRow& worker);
    QWidget* relayGuidesBlock();
    void askForget(const runtime::SupervisedWorkerRow& worker);
    void confirmForget();
    void openGuideSheet(const relay::RelaySetupGuide& guide);
    void closeGuideSheet();
    void drawAgentKeys();
    // A key card's new rows in place of its old ones, the keyboard and the view kept on the row
    // that had the keyboard.
    void replaceKeepingFocus(SettingsCard& card, QWidget* body);
    void keepRowInView(QPointer<SettingsCard> card, int turnsLeft);
    void drawSources();
    void drawPairing();
    void drawDevices();
    void drawRelayResult();
    void drawDiagnostics();
    void drawStorage();
    void drawAll();

    QWidget* agentKeyRow(const AgentKeyRow& row);
    QWidget* sourceTokenRow(const SourceTokenSpec& spec);
    QWidget* keyEditor(const QString& variable, const QString& placeholder, const QString& accessibleName,
                       bool editing, bool source);

    void saveAgentKey(const AgentKeyRow& row);
    void removeAgentKey(const AgentKeyRow& row);
    void saveSourceToken(const SourceTokenSpec& spec);
    void removeSourceToken(const SourceTokenSpec& spec);
    void mintClaudeToken();
    void setOpenAtLogin(bool enabled);
    void copyToPasteboard(const QString& text);
    void testRelay();
    void confirmClear(ClearAction action);
    void performClear(ClearAction action);
    void confirmUnpair(const PairedDeviceRow& device);
    void dropDrafts();

    QCoro::Task<void> refreshKeyState(QPointer<SettingsPanelView> self);
    // After a key or token was stored or removed: the stored state read again, both cards drawn.
    static QCoro::Task<void> afterVaultChange(QPointer<SettingsPanelView> self);
    QCoro::Task<void> refreshStorage(QPointer<SettingsPanelView> self);
    QCoro::Task<void> loadCatalog(QPointer<SettingsPanelView> self, bool fresh);

    Deps m_deps;
    std::shared_ptr<SettingsHub> m_hub;
    ui::PanelScaffold* m_scaffold = nullptr;
    // The key row that had the keyboard when its card was redrawn, until it has it again.
    QString m_rowToKeep;
    // The row asked for from elsewhere ("Open Agent keys"): every redraw keeps it in view with
    // the keyboard in it until the key state has been read and drawn.
    std::optional<QString> m_revealKeyRow;

    QWidget* m_header = nullptr;
    QVBoxLayout* m_headerColumn = nullptr;
    SettingsCard* m_application = nullptr;
    SettingsCard* m_agentKeys = nullptr;
    SettingsCard* m_sources = nullptr;
    SettingsCard* m_pairing = nullptr;
    SettingsCard* m_devices = nullptr;
    SettingsCard* m_relay = nullptr;
    SettingsCard* m_diagnostics = nullptr;
    SettingsCard* m_storage = nullptr;
    VoiceAISettingsCard* m_voiceCard = nullptr;
    ModelsSettingsCard* m_modelsCard = nullptr;
    SpeechVideoSettingsCard* m_speechCard = nullptr;
    MCPConnectorsCard* m_connectorsCard = nullptr;
    SkillPacksCard* m_skillPacksCard = nullptr;
    MailAccountCard* m_mailAccountCard = nullptr;
    BrowserCaptureCard* m_browserCaptureCard = nullptr;
    runtimeviews::CloudRuntimeCard* m_cloudRuntimeCard = nullptr;
    QLineEdit* m_relayField = nullptr;
    QWidget* m_relayResult = nullptr;
    QWidget* m_relayTest = nullptr;

    bool m_copied = false;
    DefaultsFileWatch* m_defaultsWatch = nullptr;
    // Whether the Application card tells of a defaults file it could not read.
    bool m_shownUnreadable = false;
    int m_copyResets = 0;
    QHash<QString, QString> m_keyDrafts;
    std::optional<QString> m_editingKeyVar;
    QHash<QString, QString> m_keyErrors;
    QSet<QString> m_savedKeyVars;
    QSet<QString> m_shellKeyVars;
    QHash<QString, QString> m_sourceDrafts;
    std::optional<QString> m_editingSourceVar;
    QHash<QString, QString> m_sourceErrors;
    QSet<QString> m_savedSourceVars;
    // What the cards were last drawn with.
    QHash<QString, QString> m_drawnKeyErrors;
    QHash<QString, QString> m_drawnSourceErrors;
    bool m_openAtLogin = false;
    std::optional<QString> m_loginItemError;
    std::optional<eventstore::EventStore::StorageCounts> m_counts;
    qint64 m_tagLogBytes = 0;
    std::optional<runtime::CatalogSnapshot> m_catalogSnapshot;
    bool m_refreshingCatalog = false;
    std::optional<relay::RelayHealth::Result> m_relayCheck;
    std::optional<runtime::SupervisedWorkerRow> m_supervisedToForget;
    std::optional<relay::RelaySetupGuide> m_openGuide;
    QPointer<RelaySetupStepsSheet> m_guideSheet;
    bool m_relayChecking = false;
    int m_refreshing = 0;
    bool m_clearing = false;
    QPointer<QWidget> m_dialog;
    KeptTasks keep;
};

} // namespace quillmar::settingsviews
