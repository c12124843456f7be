/*
 * Builds the settings panel as one scrolling column of headed cards and keeps it in step with the
 * hub, the stored settings and the saved keys. The constructor lays the cards out once; those that
 * show changing state are filled by draw methods, which run again when that state changes. Hub
 * signals and settings notices lead to the draw methods they concern. Showing the panel starts
 * three coroutines that read the storage figures, the key names and the catalogue, put the answers
 * in members and then redraw. Hiding it drops typed drafts and the last relay result.
 */
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"

#include "QuillmarCompanion/Views/Settings/BrowserCaptureCard.h"
#include "QuillmarCompanion/Views/Settings/MCPConnectorsCard.h"
#include "QuillmarCompanion/Views/Settings/MailAccountCard.h"
#include "QuillmarCompanion/Views/Settings/ModelsSettingsCard.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Settings/SkillPacksCard.h"
#include "QuillmarCompanion/Views/Settings/SpeechVideoSettingsCard.h"
#include "QuillmarCompanion/Views/Settings/StoredSettings.h"
#include "QuillmarCompanion/Views/Settings/VoiceAISettingsCard.h"

#include "QuillmarCompanion/Views/Runtimes/CloudRuntimeCard.h"

#include "QuillmarUI/Components/LiveIndicator.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Surfaces/AppearStagger.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Foundation/DefaultsFileRead.h"
#include "models/Foundation/UserDefaults.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <utility>

namespace quillmar::settingsviews {

using namespace panelparts;

// ---------------------------------------------------------------------------------------
// The frame

SettingsPanelView::SettingsPanelView(Deps deps, QWidget* parent)
    : QWidget(parent), m_deps(std::move(deps)), m_hub(m_deps.hub)
{
    // The hub is required: it is dereferenced below without a check, while the assistant and the
    // runtimes may be null. m_hub is initialised from m_deps, which holds only as long as m_deps
    // is declared before it in the class.
    ui::QMEnvironment& environment = m_deps.environment;
    auto* content = new QWidget;
    auto* stack = column(content, 24);
    // Widgets stack in the order of these calls, so moving a call moves the card on screen. A
    // stagger of nullopt leaves the appear animation out, as for the section headings. The lambda
    // captures locals by reference and must not outlive the constructor.
    const auto place = [&](QWidget* item, std::optional<int> stagger) {
        stack->addWidget(item);
        if (stagger)
            ui::AppearStagger::apply(item, *stagger, kStaggerDelay, environment);
    };
    m_header = buildHeader();
    place(m_header, 0);
    place(sectionHeading(QStringLiteral("This computer"),
                         QStringLiteral("How Quillmar behaves as an app on this machine.")),
          std::nullopt);
    // This card gets no content here, only its place and object name; drawApplication fills it, so
    // it can be redrawn without disturbing the column.
    m_application = new SettingsCard(environment, QStringLiteral("Application"), QStringLiteral("macwindow"));
    m_application->setObjectName(QStringLiteral("card.application"));
    place(m_application, 1);
    // Without the assistant's services the heading goes together with its three cards, and
    // m_voiceCard, m_modelsCard and m_speechCard stay null. Callers of their accessors must allow
    // for that.
    if (const std::shared_ptr<AssistantServices>& assistant = m_deps.assistant) {
        place(sectionHeading(QStringLiteral("This computer's assistant"),
                             QStringLiteral("The model this computer uses for its own chat, voice commands and "
                                            "vision jobs — never handed to a worker.")),
              std::nullopt);
        auto* voice = new SettingsCard(environment, QStringLiteral("Chat & voice"), QStringLiteral("brain"));
        voice->setObjectName(QStringLiteral("card.voice"));
        m_voiceCard = new VoiceAISettingsCard(assistant, m_deps.defaults);
        voice->setContent(m_voiceCard);
        place(voice, 1);
        auto* models = new SettingsCard(environment, QStringLiteral("Models"), QStringLiteral("sparkles"));
        models->setObjectName(QStringLiteral("card.models"));
        m_modelsCard = new ModelsSettingsCard(m_hub, assistant, m_deps.defaults);
        models->setContent(m_modelsCard);
        place(models, 1);
        auto* speech = new SettingsCard(environment, QStringLiteral("Speech & video"), QStringLiteral("waveform"));
        speech->setObjectName(QStringLiteral("card.speechVideo"));
        m_speechCard = new SpeechVideoSettingsCard(m_deps.defaults);
        speech->setContent(m_speechCard);
        place(speech, 1);
    }
    place(sectionHeading(QStringLiteral("Your workers"),
                         QStringLiteral("Agents that run on this computer, in a container, or on a box you own. "
                                        "Everything here is handed to a worker when it starts \u2014 none of it "
                                        "reaches this computer's own assistant.")),
          std::nullopt);
    m_agentKeys = new SettingsCard(environment, QStringLiteral("Agent keys"), QStringLiteral("key.horizontal"));
    m_agentKeys->setObjectName(QStringLiteral("card.agentKeys"));
    place(m_agentKeys, 2);
    auto* connectors = new SettingsCard(environment, QStringLiteral("Tool connectors (MCP)"),
                                        QStringLiteral("puzzlepiece.extension"));
    connectors->setObjectName(QStringLiteral("card.connectors"));
    m_connectorsCard = new MCPConnectorsCard(
        {.defaults = m_deps.defaults, .keychain = m_deps.connectorKeychain, .signIn = m_hub->mcpSignIn(),
         .clock = nullptr});
    connectors->setContent(m_connectorsCard);
    place(connectors, 2);
    auto* packs = new SettingsCard(environment, QStringLiteral("Skill packs"), QStringLiteral("shippingbox"));
    packs->setObjectName(QStringLiteral("card.skillPacks"));
    m_skillPacksCard = new SkillPacksCard(m_hub->skillPacks());
    packs->setContent(m_skillPacksCard);
    place(packs, 2);
    // The only card placed without a SettingsCard around it. With no runtimes port it is not built
    // and cloudRuntimeCard() returns null.
    if (m_deps.runtimes) {
        m_cloudRuntimeCard = new runtimeviews::CloudRuntimeCard(*m_deps.runtimes, environment);
        m_cloudRuntimeCard->setObjectName(QStringLiteral("card.cloudRuntime"));
        place(m_cloudRuntimeCard, 2);
    }
    place(sectionHeading(QStringLiteral("Sources"),
                         QStringLiteral("What feeds your automations: an inbox, a browser, and the tokens the "
                                        "always-on watchers read. Nothing here is injected into a worker.")),
          std::nullopt);
    auto* mail = new SettingsCard(environment, QStringLiteral("Mail Account"), QStringLiteral("envelope"));
    mail->setObjectName(QStringLiteral("card.mailAccount"));
    m_mailAccountCard = new MailAccountCard(m_hub.get());
    mail->setContent(m_mailAccountCard);
    place(mail, 2);
    auto* capture = new SettingsCard(environment, QStringLiteral("Browser capture"), QStringLiteral("safari"));
    capture->setObjectName(QStringLiteral("card.browserCapture"));
    m_browserCaptureCard = new BrowserCaptureCard(m_hub.get(), m_deps.defaults);
    capture->setContent(m_browserCaptureCard);
    place(capture, std::nullopt);
    m_sources = new SettingsCard(environment, QStringLiteral("Automation sources"), QStringLiteral("eye"));
    m_sources->setObjectName(QStringLiteral("card.sources"));
    place(m_sources, 2);
    place(sectionHeading(QStringLiteral("Phone & relay"),
                         QStringLiteral("How your devices reach this computer, on the local network and off it.")),
          std::nullopt);
    m_pairing = new SettingsCard(environment, QStringLiteral("Pair a device"), QStringLiteral("qrcode.viewfinder"));
    m_pairing->setObjectName(QStringLiteral("card.pairing"));
    place(m_pairing, 3);
    m_devices = new SettingsCard(environment, QStringLiteral("Paired Devices"), QStringLiteral("iphone"));
    m_devices->setObjectName(QStringLiteral("card.devices"));
    place(m_devices, 4);
    m_relay = new SettingsCard(environment, QStringLiteral("Relay"),
                               QStringLiteral("antenna.radiowaves.left.and.right"));
    m_relay->setObjectName(QStringLiteral("card.relay"));
    place(m_relay, 4);
    place(sectionHeading(QStringLiteral("Diagnostics & data"),
                         QStringLiteral("What this computer knows, and what it keeps.")),
          std::nullopt);
    m_diagnostics = new SettingsCard(environment, QStringLiteral("Diagnostics"), QStringLiteral("stethoscope"));
    m_diagnostics->setObjectName(QStringLiteral("card.diagnostics"));
    place(m_diagnostics, 5);
    m_storage = new SettingsCard(environment, QStringLiteral("Data & Storage"), QStringLiteral("externaldrive"));
    m_storage->setObjectName(QStringLiteral("card.storage"));
    place(m_storage, 6);
    // The stretch takes up spare height in a tall window, so the cards stay at the top instead of
    // spreading apart.
    stack->addStretch(1);

    // The relay card's field lives as long as the panel, so typing in it is never interrupted.
    auto* relayBody = new QWidget;
    auto* relayStack = column(relayBody, 16);
    relayStack->addWidget(label(QStringLiteral("How paired devices reach this computer when you're off its local "
                                               "network. Quillmar ships a default managed relay; you can also run "
                                               "your own \u2014 the app only needs its URL."),
                                bodyFont(), ui::QMColor::inkSecondary, true));
    auto* urlBlock = new QVBoxLayout;
    urlBlock->setSpacing(8);
    urlBlock->addWidget(label(QStringLiteral("RELAY URL"), smallCapsFont(), ui::QMColor::inkTertiary()));
    auto* fieldRow = row(8);
    m_relayField = new QLineEdit;
    m_relayField->setObjectName(QStringLiteral("relayField"));
    m_relayField->setFont(monoCallout());
    m_relayField->setPlaceholderText(QStringLiteral("wss://relay.example.com"));
    m_relayField->setAccessibleName(QStringLiteral("Relay URL"));
    m_relayField->setText(m_hub->relayURLString());
    fieldRow->addWidget(m_relayField, 1);
    auto* test = new TextButton(QStringLiteral("Test"), ui::QMColor::accent, smallCapsFont(), false,
                                QStringLiteral("bolt.horizontal"));
    test->setObjectName(QStringLiteral("relayTest"));
    m_relayTest = test;
    fieldRow->addWidget(test);
    urlBlock->addLayout(fieldRow);
    m_relayResult = new QWidget;
    m_relayResult->setObjectName(QStringLiteral("relayResult"));
    // Gives the result area a layout of its own while it is still empty, so a result can come and
    // go without touching the field above it.
    column(m_relayResult, 0);
    urlBlock->addWidget(m_relayResult);
    urlBlock->addWidget(
        label(QStringLiteral("Leave blank to use the local network only."), captionFont(), ui::QMColor::inkTertiary()));
    relayStack->addLayout(urlBlock);
    relayStack->addWidget(divider());
    relayStack->addWidget(relayGuidesBlock());
    m_relay->setContent(relayBody);
    // textEdited fires for the user's typing but not for setText. The fill above and the one in
    // the relayURLChanged handler are therefore not written back to the hub, which would otherwise
    // make a loop.
    connect(m_relayField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_hub->setRelayURLString(text);
        // Any edit hides the last result, even while a test of the earlier text runs.
        m_relayCheck.reset();
        drawRelayResult();
    });
    connect(test, &QAbstractButton::clicked, this, [this] { testRelay(); });

    // The column is handed over through the setup, which is moved into the scaffold. The setup
    // must not be read after that.
    ui::PanelScaffold::Setup setup;
    setup.title = QStringLiteral("Settings");
    setup.layout = ui::PanelLayout::scrolling;
    setup.panelKey = kPanelKey.toString();
    setup.content = content;
    setup.chrome = m_deps.chrome;
    m_scaffold = new ui::PanelScaffold(environment, m_deps.defaults, std::move(setup), this);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_scaffold);

    // The header and the diagnostics are the two parts redrawn for a status change; the other
    // cards keep their widgets, and with them any text being typed.
    connect(m_hub.get(), &SettingsHub::statusChanged, this, [this] {
        drawHeader();
        drawDiagnostics();
    });
    // A pairing change touches four places: the header counts paired and connected devices, and
    // the pairing, devices and diagnostics cards are drawn anew with it.
    connect(m_hub.get(), &SettingsHub::pairingChanged, this, [this] {
        drawHeader();
        drawPairing();
        drawDevices();
        drawDiagnostics();
    });
    // Queued, so the card's widgets are replaced from the event loop and not inside the call that
    // made the hub announce the change. The same holds for the supervisors below.
    connect(m_hub.get(), &SettingsHub::cloudBoxesChanged, this, &SettingsPanelView::drawApplication,
            Qt::QueuedConnection);
    connect(m_hub.get(), &SettingsHub::supervisorsChanged, this, &SettingsPanelView::drawApplication,
            Qt::QueuedConnection);
    // The field is written only when its text differs and it lacks the keyboard. Setting an equal
    // text would still move the cursor, and setting one during typing would overwrite what the
    // user has just entered. The result line is redrawn in either case.
    connect(m_hub.get(), &SettingsHub::relayURLChanged, this, [this] {
        const QString current = m_hub->relayURLString();
        if (m_relayField->text() != current && !m_relayField->hasFocus())
            m_relayField->setText(current);
        drawRelayResult();
    });
    // Queued: a write made from one of this panel's own switches redraws after its signal.
    connect(
        &StoredSettings::notice(), &StoredSettings::changed, this,
        [this](const QString& key) {
            // These two keys belong to the storage card. A change of any other key redraws the
            // Application card, so a new setting shown on a different card needs a branch here.
            if (key == SettingsKeys::workspaceReclamation || key == SettingsKeys::workspaceReclamationDays)
                drawStorage();
            else
                drawApplication();
        },
        Qt::QueuedConnection);
    // Another program's write to the defaults file shows at once; a half-written file is named
    // on the Application card until a whole one comes.
    m_defaultsWatch = new DefaultsFileWatch(m_deps.defaults, this);
    // Compares with the state the card last showed, so a file that stays unreadable over many
    // looks causes one redraw when it turns bad and one when it is whole again, not one for every
    // look.
    connect(m_defaultsWatch, &DefaultsFileWatch::looked, this, [this] {
        if (m_defaultsWatch->unreadable() != m_shownUnreadable)
            drawApplication();
    });
    // Comes last because the draw methods write into the header column, the cards and the result
    // area created above.
    drawAll();
}

SettingsPanelView::~SettingsPanelView() = default;

// The relay card has no full redraw here: its body is built once in the constructor and only its
// result area changes.
void SettingsPanelView::drawAll()
{
    drawHeader();
    drawApplication();
    drawAgentKeys();
    drawSources();
    drawPairing();
    drawDevices();
    drawRelayResult();
    drawDiagnostics();
    drawStorage();
}

// The object name is made from the visible title, for example "section.Sources", so rewording a
// title also changes the name by which the heading can be found.
QWidget* SettingsPanelView::sectionHeading(const QString& title, const QString& caption)
{
    auto* heading = new QWidget;
    heading->setObjectName(u"section." + title);
    auto* stack = column(heading, 4);
    stack->setContentsMargins(0, 8, 0, 0);
    stack->addWidget(new ui::PanelSectionCap(title, std::nullopt, ui::QMColor::inkSecondary));
    stack->addWidget(label(caption, captionFont(), ui::QMColor::inkSecondary, true));
    return heading;
}

// The defaults file is read before the cards are drawn, so they show its current values. The
// Application card is drawn a second time by onAppearRefresh, once the login item has been read.
void SettingsPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Read again here too, in case a write came while the watch could not see the file.
    reloadDefaultsFile(m_deps.defaults);
    drawApplication();
    drawStorage();
    onAppearRefresh();
}

// Only fields named exactly "field" are emptied. The relay address sits in "relayField" and is
// kept, since it is a stored setting and not a secret draft.
void SettingsPanelView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Typed keys live no longer than the panel is shown: the fields are emptied now, the cards
    // drawn again from the event loop (not while a window closing takes its children down).
    for (QLineEdit* field : findChildren<QLineEdit*>(QStringLiteral("field")))
        field->clear();
    dropDrafts();
    m_relayCheck.reset();
    // The panel is the timer's context object, so the call is dropped if the panel is destroyed
    // first. By the time it runs the drafts are gone, and the cards are rebuilt without them.
    QTimer::singleShot(0, this, [this] {
        drawAgentKeys();
        drawSources();
        drawRelayResult();
    });
}

// Ends every edit at once: typed text, open editors, the row asked for from elsewhere and error
// messages. The saved and shell name sets stay, as they describe stored keys and not input. The
// record of drawn errors stays too, so a later refreshKeyState sees that it differs from the
// emptied errors and redraws.
void SettingsPanelView::dropDrafts()
{
    m_keyDrafts.clear();
    m_sourceDrafts.clear();
    m_editingKeyVar.reset();
    m_editingSourceVar.reset();
    m_revealKeyRow.reset();
    m_keyErrors.clear();
    m_sourceErrors.clear();
}

// The three reads overlap and may finish in any order, each emitting refreshed() for itself. Each
// lowers m_refreshing before it emits, so a listener that needs all of them done should wait for a
// refreshed() at which isRefreshing() is false.
void SettingsPanelView::onAppearRefresh()
{
    m_openAtLogin = m_deps.loginItem.isEnabled();
    drawApplication();
    keep(refreshStorage(QPointer(this)));
    keep(refreshKeyState(QPointer(this)));
    keep(loadCatalog(QPointer(this), false));
}

QCoro::Task<void> SettingsPanelView::loadCatalog(QPointer<SettingsPanelView> self, bool fresh)
{
    // A copy of the shared pointer keeps the hub alive across the awaits. The panel may be
    // destroyed meanwhile, so after an await its members are reached only through self, once that
    // has been found not null.
    const std::shared_ptr<SettingsHub> hub = m_hub;
    ++m_refreshing;
    // Awaited in statements of their own: GCC 12 destroys a class-typed result awaited inside
    // a conditional expression once too often.
    std::optional<runtime::CatalogSnapshot> snapshot;
    if (fresh)
        snapshot = co_await hub->refreshCatalog();
    else
        snapshot = co_await hub->catalogSnapshot();
    // Returning without lowering m_refreshing is right here, because the counter went away with
    // the panel.
    if (self.isNull())
        co_return;
    // A mirror that cannot be had leaves the line as it was.
    if (snapshot)
        self->m_catalogSnapshot = snapshot;
    // The snapshot is stored first, then its model lists reach the assistant's catalog.
    if (snapshot && self->m_deps.assistant) {
        // This second await can outlast the panel as well, hence another check before its members
        // are used. The lists are fetched only when there is both a snapshot and an assistant to
        // receive them.
        const QMap<QString, QList<ProviderModelSeed>> lists = co_await hub->catalogProviderModels();
        if (self.isNull())
            co_return;
        applyCatalogModelSuggestions(lists, *self->m_deps.assistant->catalog);
    }
    --self->m_refreshing;
    // Only a fresh load clears the flag. An ordinary load that ends while a fresh one is still
    // running must not show that one as finished.
    if (fresh)
        self->m_refreshingCatalog = false;
    self->drawDiagnostics();
    Q_EMIT self->refreshed();
}

QCoro::Task<void> SettingsPanelView::refreshKeyState(QPointer<SettingsPanelView> self)
{
    const std::shared_ptr<SettingsHub> hub = m_hub;
    ++m_refreshing;
    // The names asked for are the variables of the token rows plus six mail settings, so one read
    // answers for both.
    QStringList sourceNames;
    for (const SourceTokenSpec& spec : sourceTokenSpecs())
        sourceNames.append(spec.variable);
    sourceNames += {QStringLiteral("IMAP_HOST"), QStringLiteral("IMAP_USER"), QStringLiteral("IMAP_PASSWORD"),
                    QStringLiteral("SMTP_HOST"), QStringLiteral("SMTP_PORT"), QStringLiteral("SMTP_FROM")};
    // No check of self is needed between these three awaits, as they use only the local hub, local
    // names and a static list. Nothing of the panel is touched until all three answers are in.
    const QSet<QString> saved = co_await hub->storedKeyNames();
    const QSet<QString> shell = co_await hub->shellKeyNames(knownKeyNames());
    const QSet<QString> sources = co_await hub->storedNames(sourceNames);
    if (self.isNull())
        co_return;
    --self->m_refreshing;
    // Drawn again only on a change, so a field being typed in is not replaced under the user.
    const bool keysChanged = saved != self->m_savedKeyVars || shell != self->m_shellKeyVars;
    // The set also holds the mail names, so storing IMAP_HOST alone is enough to redraw the
    // sources card.
    const bool sourcesChanged = sources != self->m_savedSourceVars;
    // The sets are stored before any drawing, so the draw methods work from the new state.
    self->m_savedKeyVars = saved;
    self->m_shellKeyVars = shell;
    self->m_savedSourceVars = sources;
    // Errors count as a change too. If a save was refused and the names stayed the same, the
    // message still differs from what was last drawn and brings the redraw.
    if (keysChanged || self->m_keyErrors != self->m_drawnKeyErrors)
        self->drawAgentKeys();
    // Reset only after the keys card has been drawn, so that this last redraw still keeps the
    // requested row in view. Later redraws no longer pull the view back to it.
    self->m_revealKeyRow.reset();
    if (sourcesChanged || self->m_sourceErrors != self->m_drawnSourceErrors)
        self->drawSources();
    Q_EMIT self->refreshed();
}

QCoro::Task<void> SettingsPanelView::refreshStorage(QPointer<SettingsPanelView> self)
{
    const std::shared_ptr<SettingsHub> hub = m_hub;
    ++m_refreshing;
    const std::optional<eventstore::EventStore::StorageCounts> counts = co_await hub->storageCounts();
    if (self.isNull())
        co_return;
    --self->m_refreshing;
    // An empty answer replaces the earlier figures, unlike in loadCatalog, where the old snapshot
    // is kept. The log size is read afterwards, so both figures are of about the same moment.
    self->m_counts = counts;
    self->m_tagLogBytes = hub->tagLogBytes();
    self->drawStorage();
    Q_EMIT self->refreshed();
}

// ---------------------------------------------------------------------------------------
// Status header

QWidget* SettingsPanelView::buildHeader()
{
    // Makes only the frame and its margins. drawHeader fills the column, which m_headerColumn
    // points to, so buildHeader must have run before the first draw.
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("statusHeader"));
    m_headerColumn = column(header, 12);
    m_headerColumn->setContentsMargins(24, 24, 24, 24);
    return header;
}

void SettingsPanelView::drawHeader()
{
    // The header is emptied and built anew each time, so a pointer to one of its labels must not
    // be kept from one draw to the next.
    clearLayout(m_headerColumn);
    auto* top = new QWidget;
    auto* topRow = row(8);
    top->setLayout(topRow);
    auto* lead = new QVBoxLayout;
    lead->setSpacing(2);
    lead->addWidget(label(QStringLiteral("This computer"), smallCapsFont(), ui::QMColor::inkTertiary()));
    auto* status = label(m_hub->statusText(), title3Font(), ui::QMColor::ink);
    status->setObjectName(QStringLiteral("statusText"));
    lead->addWidget(status);
    topRow->addLayout(lead);
    topRow->addStretch(1);
    // One connected device is enough to light the indicator; paired devices that are not connected
    // do not count. With three paired and none connected it stays off, while the tiles read 3 and
    // 0.
    auto* live = new ui::LiveIndicator(m_deps.environment, m_hub->connectedDeviceCount() > 0);
    live->setObjectName(QStringLiteral("live"));
    topRow->addWidget(live, 0, Qt::AlignTop);
    m_headerColumn->addWidget(top);
    m_headerColumn->addWidget(divider());
    auto* stats = new QWidget;
    auto* statRow = row(32);
    stats->setLayout(statRow);
    // The port is empty when the hub reports none, and the tile then shows a dash in place of a
    // number.
    const std::optional<quint16> port = m_hub->listeningPort();
    statRow->addWidget(statTile(QStringLiteral("Paired"), QStringLiteral("iphone"),
                                QString::number(m_hub->pairedDeviceCount())));
    statRow->addWidget(statTile(QStringLiteral("Connected"), QStringLiteral("link"),
                                QString::number(m_hub->connectedDeviceCount())));
    statRow->addWidget(statTile(QStringLiteral("Port"), QStringLiteral("network"),
                                port ? QString::number(*port) : QStringLiteral("\u2014")));
    statRow->addStretch(1);
    m_headerColumn->addWidget(stats);
}

} // namespace quillmar::settingsviews

#include "moc_SettingsPanelView.cpp"
