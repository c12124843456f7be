#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"

#include "QuillmarCompanion/Views/Settings/AssistantCardParts.h"
#include "QuillmarCompanion/Views/Settings/AssistantSettings.h"
#include "QuillmarCompanion/Views/Settings/MCPConnectorsCard.h"
#include "QuillmarCompanion/Views/Settings/ModelsSettingsCard.h"
#include "QuillmarCompanion/Views/Settings/RelaySetupStepsSheet.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Settings/SkillPacksCard.h"
#include "QuillmarCompanion/Views/Settings/VoiceAISettingsCard.h"
#include "QuillmarCompanion/Views/Settings/StoredSettings.h"

#include "QuillmarCompanion/Views/Runtimes/CloudRuntimeCard.h"
#include "QuillmarCompanion/Runtime/Ports/CloudFirewallSetting.h"

#include "QuillmarUI/Components/DestructiveConfirmation.h"
#include "QuillmarUI/Components/LiveIndicator.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMDateText.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/AppearStagger.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Coding/Text.h"
#include "models/Foundation/UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace quillmar::settingsviews {

namespace {

const QString kAnthropicOAuthPrefix = QStringLiteral("sk-ant-oat");
const QString kEllipsis = QStringLiteral("\u2026");

QFont roleFont(ui::QMType role, std::optional<QFont::Weight> weight = std::nullopt)
{
    QFont font = ui::QMTypography::font(role);
    if (weight)
        font.setWeight(*weight);
    return font;
}
QFont bodyFont() { return roleFont(ui::QMType::body); }
QFont captionFont() { return roleFont(ui::QMType::metadata); }
QFont title3Font()
{
    QFont font = roleFont(ui::QMType::workerName);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
QFont smallCapsFont()
{
    QFont font = roleFont(ui::QMType::statusWord);
    font.setCapitalization(QFont::SmallCaps);
    return font;
}
QFont monoCallout() { return roleFont(ui::QMType::diffCode); }

ui::TokenLabel* label(const QString& text, const QFont& font, const ui::QMColorToken& colour, bool wraps = false)
{
    return cardparts::text(text, font, colour, wraps);
}

QVBoxLayout* column(QWidget* owner, int spacing) { return cardparts::stack(owner, spacing); }

QHBoxLayout* row(int spacing) { return cardparts::line(spacing); }

// Takes a widget out of its layout's reach at once (no find sees it again) and deletes it
// once control is back in the event loop, so a widget being redrawn from its own signal lives
// until that signal returns.
void dropWidget(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            dropWidget(widget);
        delete item;
    }
}

ui::HairlineRule* divider()
{
    return new ui::HairlineRule(Qt::Horizontal);
}

// A symbol drawn in one colour, as a small widget.
ui::SymbolMark* glyph(const QString& symbol, double side, const ui::QMColorToken& colour, double frameWidth = 0)
{
    return new ui::SymbolMark(drawableSymbol(symbol), side, colour, frameWidth);
}

// A filled dot of a colour.
class Dot final : public QWidget {
public:
    explicit Dot(ui::QMColorToken colour) : m_colour(colour) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour.resolve());
        painter.drawEllipse(QRectF(rect()));
    }

private:
    ui::QMColorToken m_colour;
};

// A picture drawn at a fixed size without smoothing (the QR code's modules stay sharp).
class SharpImage final : public QWidget {
public:
    SharpImage(QImage image, int side) : m_image(std::move(image)) { setFixedSize(side, side); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(rect()), m_image);
    }

private:
    QImage m_image;
};

// A rounded rectangle of a colour behind its children.
class Backing final : public QWidget {
public:
    Backing(ui::QMColorToken colour, double corner, std::optional<QColor> fixed = std::nullopt)
        : m_colour(colour), m_corner(corner), m_fixed(fixed)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fixed ? *m_fixed : m_colour.resolve());
        painter.drawRoundedRect(QRectF(rect()), m_corner, m_corner);
    }

private:
    ui::QMColorToken m_colour;
    double m_corner;
    std::optional<QColor> m_fixed;
};

// The title over the description of a toggle, the description wrapping in full.
QWidget* toggleLabel(const QString& title, const QString& description)
{
    auto* block = new QWidget;
    auto* stack = column(block, 2);
    stack->addWidget(label(title, bodyFont(), ui::QMColor::ink));
    stack->addWidget(label(description, captionFont(), ui::QMColor::inkTertiary(), true));
    return block;
}

QWidget* toggleRow(const QString& name, const QString& title, const QString& description, bool on, bool enabled,
                   std::function<void(bool)> changed)
{
    auto* line = new QWidget;
    line->setObjectName(name);
    auto* layout = row(12);
    line->setLayout(layout);
    layout->addWidget(toggleLabel(title, description), 1);
    auto* toggle = new SwitchToggle(title);
    toggle->setObjectName(QStringLiteral("switch"));
    toggle->setChecked(on);
    toggle->setEnabled(enabled);
    QObject::connect(toggle, &QAbstractButton::toggled, toggle, std::move(changed));
    layout->addWidget(toggle, 0, Qt::AlignTop);
    return line;
}

// The label (upper-cased, small capitals, with its symbol) over the value.
QWidget* statTile(const QString& title, const QString& symbol, const QString& value)
{
    auto* tile = new QWidget;
    tile->setObjectName(u"stat." + title);
    auto* stack = column(tile, 2);
    auto* head = row(4);
    head->addWidget(glyph(symbol, 11, ui::QMColor::inkTertiary()), 0, Qt::AlignVCenter);
    head->addWidget(label(title.toUpper(), smallCapsFont(), ui::QMColor::inkTertiary()));
    head->addStretch(1);
    stack->addLayout(head);
    auto* shown = label(value, title3Font(), ui::QMColor::ink);
    shown->setObjectName(QStringLiteral("value"));
    stack->addWidget(shown);
    tile->setAccessibleName(title + u": " + value);
    return tile;
}

// A masked field for a key: never copied, dragged or offered a context menu.
QLineEdit* secretField(const QString& placeholder, const QString& accessibleName)
{
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setDragEnabled(false);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setPlaceholderText(placeholder);
    field->setFont(monoCallout());
    field->setAccessibleName(accessibleName);
    field->setObjectName(QStringLiteral("field"));
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    return field;
}

QString byteText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

AgentCredential openRouterCredential()
{
    AgentCredential credential;
    credential.envVar = QStringLiteral("OPENROUTER_API_KEY");
    credential.label = QStringLiteral("OpenRouter API key");
    credential.placeholder = QStringLiteral("sk-or-") + kEllipsis;
    credential.helpURL = QStringLiteral("https://openrouter.ai/keys");
    return credential;
}

const QString kKeysIntro = QStringLiteral(
    "Used by the workers you launch \u2014 one key per agent, and every worker spun up on this computer gets it "
    "automatically, no prompt at launch. Leave one blank to fall back to the same key in your shell environment. The "
    "OpenRouter row is different in kind: it is the provider key a worker uses for any model routed through "
    "OpenRouter \u2014 the model itself is picked on the phone when the worker is launched. This computer's own "
    "assistant uses none of these. Keys live in your keyring and never leave this computer.");

const QString kSourcesIntro = QStringLiteral(
    "Used by the always-on Automation Engine to watch the sources that trigger your automations \u2014 never by a "
    "worker, and never by this computer's assistant. Stored in this computer's keyring.");

// A row whose value was stored or removed: its draft, its error and its editor go.
void settleRow(QHash<QString, QString>& drafts, QHash<QString, QString>& errors, std::optional<QString>& editing,
               const QString& variable)
{
    drafts.remove(variable);
    errors.remove(variable);
    if (editing == variable)
        editing.reset();
}

} // namespace

// ---------------------------------------------------------------------------------------
// The fixed lists and texts

const QList<SettingsPanelView::AgentKeyRow>& SettingsPanelView::agentKeyRows()
{
    static const QList<AgentKeyRow> rows = [] {
        const std::pair<const char*, const char*> agents[] = {
            {"Claude", "claude"},     {"OpenAI \u00b7 Codex", "codex"},     {"Gemini", "gemini"},
            {"GLM \u00b7 Z.ai", "glm"}, {"DeepSeek", "deepseek"}, {"Kimi \u00b7 Moonshot", "kimi"},
            {"Grok \u00b7 xAI", "grok"},
        };
        QList<AgentKeyRow> list;
        for (const auto& [title, id] : agents) {
            const std::optional<AgentOption> option = AgentCatalog::option(QString::fromUtf8(id));
            if (!option)
                continue;
            if (std::optional<AgentCredential> credential = option->credential())
                list.append({QString::fromUtf8(title), std::move(*credential)});
        }
        list.append({QStringLiteral("OpenRouter"), openRouterCredential()});
        return list;
    }();
    return rows;
}

const QList<SettingsPanelView::SourceTokenSpec>& SettingsPanelView::sourceTokenSpecs()
{
    static const QList<SourceTokenSpec> specs{
        {QStringLiteral("GitHub token"), QStringLiteral("GITHUB_TOKEN"), QStringLiteral("ghp_..."),
         QStringLiteral("Used by GitHub-triggered automations to watch your repos. Classic PAT with repo read scope.")},
        {QStringLiteral("Slack bot token"), QStringLiteral("SLACK_BOT_TOKEN"), QStringLiteral("xoxb-..."),
         QStringLiteral("Used by Slack-triggered automations. Bot token with channels:history scope, must be in the "
                        "channel.")},
    };
    return specs;
}

const QStringList& SettingsPanelView::knownKeyNames()
{
    return runtime::CredentialVault::knownNames();
}

QString SettingsPanelView::appearanceCaption(const QString& raw)
{
    if (raw == u"light")
        return QStringLiteral("Day print \u2014 warm paper, ink text.");
    if (raw == u"dark")
        return QStringLiteral("Night print \u2014 the command deck, lit by the work.");
    return QStringLiteral("Follows the system appearance.");
}

QString SettingsPanelView::relayResultText(const relay::RelayHealth::Result& result)
{
    using Kind = relay::RelayHealth::Result::Kind;
    switch (result.kind) {
    case Kind::ok:
        return QStringLiteral("Reachable \u2014 the relay answered at /health.");
    case Kind::badStatus:
        return u"Reachable, but /health returned HTTP " + QString::number(result.status) + u'.';
    case Kind::unreachable:
        // The reason comes from the network or the peer: shown as plain characters only.
        return u"Unreachable \u2014 " + plainPeerText(result.reason);
    case Kind::invalidURL:
        break;
    }
    return QStringLiteral("Not a valid ws:// or wss:// URL.");
}

QString SettingsPanelView::catalogSummary(const std::optional<runtime::CatalogSnapshot>& snapshot, Date now)
{
    if (!snapshot)
        return QStringLiteral("checking\u2026");
    QStringList parts;
    parts.append(snapshot->version ? u'v' + QString::number(*snapshot->version) : QStringLiteral("no version"));
    parts.append(QString::number(snapshot->jobContracts) + (snapshot->jobContracts == 1 ? QStringLiteral(" job") : QStringLiteral(" jobs")));
    switch (snapshot->source) {
    case runtime::CatalogSnapshot::Source::seed:
        parts.append(QStringLiteral("never fetched"));
        break;
    case runtime::CatalogSnapshot::Source::cache:
        parts.append(QStringLiteral("cached copy"));
        break;
    case runtime::CatalogSnapshot::Source::network:
        parts.append(snapshot->fetchedAt ? u"fetched " + relativeAgeText(*snapshot->fetchedAt, now)
                                         : QStringLiteral("fetched"));
        break;
    }
    return parts.join(u" \u00b7 ");
}

QString SettingsPanelView::countDetail(std::optional<std::int64_t> count, const QString& noun)
{
    const std::int64_t n = count.value_or(0);
    return QString::number(n) + u' ' + noun + (count && n == 1 ? QString() : QStringLiteral("s"));
}

QString SettingsPanelView::shownName(const QString& name)
{
    QString plain = plainPeerText(name);
    if (plain.size() > kShownNameLength)
        plain = plain.left(kShownNameLength - 1) + kEllipsis;
    return plain;
}

QString SettingsPanelView::forgetMessage(const QString& name)
{
    return u"The sealing keys for " + name
           + u"'s channel go with this record — this computer can never hear that box again. If the box is "
             u"still running it stays running, and billing, until you stop it at the provider.";
}

// ---------------------------------------------------------------------------------------
// The frame

SettingsPanelView::SettingsPanelView(Deps deps, QWidget* parent)
    : QWidget(parent), m_deps(std::move(deps)), m_hub(m_deps.hub)
{
    ui::QMEnvironment& environment = m_deps.environment;
    auto* content = new QWidget;
    auto* stack = column(content, 24);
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
    m_application = new SettingsCard(environment, QStringLiteral("Application"), QStringLiteral("macwindow"));
    m_application->setObjectName(QStringLiteral("card.application"));
    place(m_application, 1);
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
        {.defaults = m_deps.defaults, .keychain = m_deps.connectorKeychain, .signIn = m_hub->mcpSignIn()});
    connectors->setContent(m_connectorsCard);
    place(connectors, 2);
    auto* packs = new SettingsCard(environment, QStringLiteral("Skill packs"), QStringLiteral("shippingbox"));
    packs->setObjectName(QStringLiteral("card.skillPacks"));
    m_skillPacksCard = new SkillPacksCard(m_hub->skillPacks());
    packs->setContent(m_skillPacksCard);
    place(packs, 2);
    if (m_deps.runtimes) {
        m_cloudRuntimeCard = new runtimeviews::CloudRuntimeCard(*m_deps.runtimes, environment);
        m_cloudRuntimeCard->setObjectName(QStringLiteral("card.cloudRuntime"));
        place(m_cloudRuntimeCard, 2);
    }
    place(sectionHeading(QStringLiteral("Sources"),
                         QStringLiteral("What feeds your automations: an inbox, a browser, and the tokens the "
                                        "always-on watchers read. Nothing here is injected into a worker.")),
          std::nullopt);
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
    column(m_relayResult, 0);
    urlBlock->addWidget(m_relayResult);
    urlBlock->addWidget(
        label(QStringLiteral("Leave blank to use the local network only."), captionFont(), ui::QMColor::inkTertiary()));
    relayStack->addLayout(urlBlock);
    relayStack->addWidget(divider());
    relayStack->addWidget(relayGuidesBlock());
    m_relay->setContent(relayBody);
    connect(m_relayField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_hub->setRelayURLString(text);
        // Any edit hides the last result, even while a test of the earlier text runs.
        m_relayCheck.reset();
        drawRelayResult();
    });
    connect(test, &QAbstractButton::clicked, this, [this] { testRelay(); });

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

    connect(m_hub.get(), &SettingsHub::statusChanged, this, [this] {
        drawHeader();
        drawDiagnostics();
    });
    connect(m_hub.get(), &SettingsHub::pairingChanged, this, [this] {
        drawHeader();
        drawPairing();
        drawDevices();
        drawDiagnostics();
    });
    connect(m_hub.get(), &SettingsHub::cloudBoxesChanged, this, &SettingsPanelView::drawApplication,
            Qt::QueuedConnection);
    connect(m_hub.get(), &SettingsHub::supervisorsChanged, this, &SettingsPanelView::drawApplication,
            Qt::QueuedConnection);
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
            if (key == SettingsKeys::workspaceReclamation || key == SettingsKeys::workspaceReclamationDays)
                drawStorage();
            else
                drawApplication();
        },
        Qt::QueuedConnection);
    drawAll();
}

SettingsPanelView::~SettingsPanelView() = default;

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

void SettingsPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Another program's write to the defaults file is read here, on the next show.
    m_deps.defaults.sync();
    drawApplication();
    drawStorage();
    onAppearRefresh();
}

void SettingsPanelView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Typed keys live no longer than the panel is shown: the fields are emptied now, the cards
    // drawn again from the event loop (not while a window closing takes its children down).
    for (QLineEdit* field : findChildren<QLineEdit*>(QStringLiteral("field")))
        field->clear();
    dropDrafts();
    m_relayCheck.reset();
    QTimer::singleShot(0, this, [this] {
        drawAgentKeys();
        drawSources();
        drawRelayResult();
    });
}

void SettingsPanelView::dropDrafts()
{
    m_keyDrafts.clear();
    m_sourceDrafts.clear();
    m_editingKeyVar.reset();
    m_editingSourceVar.reset();
    m_keyErrors.clear();
    m_sourceErrors.clear();
}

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
    const std::shared_ptr<SettingsHub> hub = m_hub;
    ++m_refreshing;
    const std::optional<runtime::CatalogSnapshot> snapshot =
        fresh ? co_await hub->refreshCatalog() : co_await hub->catalogSnapshot();
    if (self.isNull())
        co_return;
    // A mirror that cannot be had leaves the line as it was.
    if (snapshot)
        self->m_catalogSnapshot = snapshot;
    // The snapshot is stored first, then its model lists reach the assistant's catalog.
    if (snapshot && self->m_deps.assistant) {
        const QMap<QString, QList<ProviderModelSeed>> lists = co_await hub->catalogProviderModels();
        if (self.isNull())
            co_return;
        applyCatalogModelSuggestions(lists, *self->m_deps.assistant->catalog);
    }
    --self->m_refreshing;
    if (fresh)
        self->m_refreshingCatalog = false;
    self->drawDiagnostics();
    Q_EMIT self->refreshed();
}

QCoro::Task<void> SettingsPanelView::refreshKeyState(QPointer<SettingsPanelView> self)
{
    const std::shared_ptr<SettingsHub> hub = m_hub;
    ++m_refreshing;
    QStringList sourceNames;
    for (const SourceTokenSpec& spec : sourceTokenSpecs())
        sourceNames.append(spec.variable);
    sourceNames += {QStringLiteral("IMAP_HOST"), QStringLiteral("IMAP_USER"), QStringLiteral("IMAP_PASSWORD"),
                    QStringLiteral("SMTP_HOST"), QStringLiteral("SMTP_PORT"), QStringLiteral("SMTP_FROM")};
    const QSet<QString> saved = co_await hub->storedKeyNames();
    const QSet<QString> shell = co_await hub->shellKeyNames(knownKeyNames());
    const QSet<QString> sources = co_await hub->storedNames(sourceNames);
    if (self.isNull())
        co_return;
    --self->m_refreshing;
    // Drawn again only on a change, so a field being typed in is not replaced under the user.
    const bool keysChanged = saved != self->m_savedKeyVars || shell != self->m_shellKeyVars;
    const bool sourcesChanged = sources != self->m_savedSourceVars;
    self->m_savedKeyVars = saved;
    self->m_shellKeyVars = shell;
    self->m_savedSourceVars = sources;
    if (keysChanged || self->m_keyErrors != self->m_drawnKeyErrors)
        self->drawAgentKeys();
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
    self->m_counts = counts;
    self->m_tagLogBytes = hub->tagLogBytes();
    self->drawStorage();
    Q_EMIT self->refreshed();
}

// ---------------------------------------------------------------------------------------
// Status header

QWidget* SettingsPanelView::buildHeader()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("statusHeader"));
    m_headerColumn = column(header, 12);
    m_headerColumn->setContentsMargins(24, 24, 24, 24);
    return header;
}

void SettingsPanelView::drawHeader()
{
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
    auto* live = new ui::LiveIndicator(m_deps.environment, m_hub->connectedDeviceCount() > 0);
    live->setObjectName(QStringLiteral("live"));
    topRow->addWidget(live, 0, Qt::AlignTop);
    m_headerColumn->addWidget(top);
    m_headerColumn->addWidget(divider());
    auto* stats = new QWidget;
    auto* statRow = row(32);
    stats->setLayout(statRow);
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

// ---------------------------------------------------------------------------------------
// Application

void SettingsPanelView::drawApplication()
{
    auto* body = new QWidget;
    auto* stack = column(body, 16);

    const QString raw = StoredSettings::stringValue(m_deps.defaults, SettingsKeys::appearance, QStringLiteral("system"));
    auto* appearance = new QWidget;
    appearance->setObjectName(QStringLiteral("appearance"));
    auto* appearanceStack = column(appearance, 4);
    appearanceStack->addWidget(label(QStringLiteral("Appearance"), bodyFont(), ui::QMColor::ink));
    auto* picker = new Backing(ui::QMColor::surface, 7);
    picker->setObjectName(QStringLiteral("appearancePicker"));
    picker->setAccessibleName(QStringLiteral("Appearance"));
    auto* segments = row(0);
    segments->setContentsMargins(2, 2, 2, 2);
    picker->setLayout(segments);
    const std::pair<const char*, const char*> choices[] = {{"System", "system"}, {"Light", "light"}, {"Dark", "dark"}};
    for (const auto& [title, value] : choices) {
        auto* segment = new PickerSegment(QString::fromUtf8(title));
        segment->setObjectName(u"segment." + QString::fromUtf8(value));
        segment->setChecked(raw == QString::fromUtf8(value));
        const QString chosen = QString::fromUtf8(value);
        connect(segment, &QAbstractButton::clicked, this, [this, chosen] {
            StoredSettings::setString(m_deps.defaults, SettingsKeys::appearance, chosen);
            if (m_deps.applyAppearance)
                m_deps.applyAppearance(chosen);
        });
        segments->addWidget(segment, 1);
    }
    appearanceStack->addWidget(picker);
    auto* caption = label(appearanceCaption(raw), captionFont(), ui::QMColor::inkTertiary());
    caption->setObjectName(QStringLiteral("appearanceCaption"));
    appearanceStack->addWidget(caption);
    stack->addWidget(appearance);
    stack->addWidget(divider());

    // Read by the program at its start: off with a tray to live in, it starts in the tray alone.
    const bool keepWindow = StoredSettings::boolValue(m_deps.defaults, SettingsKeys::keepInDock, true);
    stack->addWidget(toggleRow(
        QStringLiteral("keepInDock"), QStringLiteral("Open the Quillmar window at start"),
        m_deps.trayAvailable ? QStringLiteral("Off starts Quillmar in the tray alone.")
                             : QStringLiteral("Off starts Quillmar in the tray alone. This desktop shows no tray, so "
                                              "Quillmar always opens its window."),
        keepWindow, m_deps.trayAvailable, [this](bool on) {
            StoredSettings::setBool(m_deps.defaults, SettingsKeys::keepInDock, on);
        }));
    stack->addWidget(divider());
    stack->addWidget(toggleRow(QStringLiteral("openAtLogin"), QStringLiteral("Open at login"),
                               QStringLiteral("Launch Quillmar automatically when you sign in to this computer."),
                               m_openAtLogin, true, [this](bool on) {
                                   // Drawn again after the change: not inside the switch's own signal.
                                   QTimer::singleShot(0, this, [this, on] { setOpenAtLogin(on); });
                               }));
    stack->addWidget(divider());

    // Tested on every draw: the program can be installed or the server started while the
    // panel is up. Unavailable, the switch is off limits but shows what is stored.
    const bool terminalsAvailable = m_hub->terminalServerAvailable();
    stack->addWidget(toggleRow(
        QStringLiteral("corrandelTerminals"), QStringLiteral("Keep terminals running when Quillmar quits"),
        terminalsAvailable
            ? QStringLiteral("New terminals \u2014 in a folder on this computer or in a sandbox \u2014 run in corrandel, so "
                             "they survive quitting or updating Quillmar and are picked back up on launch. Off changes "
                             "nothing that is already running.")
        : m_hub->terminalProgramInstalled()
            ? QStringLiteral("corrandel is installed, but its server isn't running for the session \u201Cquillmar\u201D "
                             "\u2014 start it, then reopen this window. Until then terminals stop when Quillmar does.")
            : QStringLiteral("Needs corrandel at ~/.local/bin/corrandel with its server running for the session "
                             "\u201Cquillmar\u201D (docs/running.md), then reopen this window. Until then terminals "
                             "stop when Quillmar does."),
        StoredSettings::boolValue(m_deps.defaults, SettingsKeys::corrandelTerminals, false), terminalsAvailable,
        [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::corrandelTerminals, on);
            });
        }));
    stack->addWidget(toggleRow(
        QStringLiteral("relayWorkers"), QStringLiteral("Cloud workers reach this computer through the relay"),
        QStringLiteral("New cloud workers dial the relay and wait to be adopted, instead of a reverse SSH tunnel that "
                       "has to exist at spawn and stay up. They survive this computer roaming, sleeping or restarting. "
                       "Frames stay sealed end to end \u2014 the relay only ever sees ciphertext. Off changes nothing "
                       "already running."),
        StoredSettings::boolValue(m_deps.defaults, SettingsKeys::relayWorkers, false), true, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::relayWorkers, on);
                keep(m_hub->setRelayWorkers(on));
            });
        }));
    stack->addWidget(toggleRow(
        QStringLiteral("repairCloudFirewall"), QStringLiteral("Keep this computer on a cloud box's SSH allow-list"),
        QStringLiteral("When a box stops answering because your home IP changed, Quillmar adds this computer's new "
                       "address to port 22 and removes the one it replaces \u2014 using the provider credentials it "
                       "already keeps, on a group that box already uses. Never a wider rule, never another port, and "
                       "it always says so. Off: Quillmar still tells you exactly which rule to change."),
        runtime::SpawnKeys::repairCloudFirewallEnabled(m_deps.defaults), true, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::repairCloudFirewall, on);
            });
        }));
    stack->addWidget(cloudBoxDoorsBlock());
    // Without a worker adoption centre nothing would carry out a hand-over: the block is left
    // out rather than offering switches that do nothing.
    if (m_hub->hasWorkerAdoption()) {
        stack->addWidget(divider());
        stack->addWidget(supervisedWorkersBlock());
    }
    if (m_loginItemError) {
        auto* error = label(*m_loginItemError, captionFont(), ui::QMColor::negative, true);
        error->setObjectName(QStringLiteral("loginItemError"));
        stack->addWidget(error);
    }
    m_application->setContent(body);
}

QWidget* SettingsPanelView::cloudBoxDoorsBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("cloudBoxDoors"));
    auto* stack = column(block, 4);
    // Without the relay a box with no inbound ports is unreachable once its door shuts: the
    // switch is off limits then, its stored value still shown.
    const bool relay = StoredSettings::boolValue(m_deps.defaults, SettingsKeys::relayWorkers, false);
    stack->addWidget(toggleRow(
        QStringLiteral("doorlessCloudBoxes"), QStringLiteral("Create cloud servers with no inbound ports"),
        relay ? QStringLiteral("A new server gets a firewall group of its own, open on port 22 to this computer's "
                               "address alone and only while Quillmar is setting it up. The rule is revoked as soon as "
                               "the worker is running, and the group is deleted with the server. Nothing dials in after "
                               "that \u2014 the worker and its supervisor dial out.")
              : QStringLiteral("Needs \"Cloud workers reach this computer through the relay\" above: with the tunnel, a "
                               "server with no inbound ports is unreachable the moment its door closes. While this is on "
                               "and that is off, Quillmar refuses to create rather than building an open box you didn't "
                               "ask for."),
        StoredSettings::boolValue(m_deps.defaults, SettingsKeys::doorlessCloudBoxes, false), relay, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::doorlessCloudBoxes, on);
            });
        }));
    // A line changes when the runtime's door state does, never on the press itself.
    for (const runtime::CloudBoxRow& box : m_hub->workerCloudBoxes()) {
        auto* line = new QWidget;
        line->setObjectName(u"door." + box.instanceID);
        auto* layout = row(4);
        line->setLayout(layout);
        auto* text = label(shownName(box.workerName) + (box.isOpen ? QStringLiteral(" \u2014 port 22 open to this computer, closing shortly")
                                               : QStringLiteral(" \u2014 sealed, no inbound ports")),
                           captionFont(), box.isOpen ? ui::QMColorToken(ui::QMColor::inkSecondary) : ui::QMColor::inkTertiary(),
                           true);
        text->setObjectName(QStringLiteral("state"));
        layout->addWidget(text, 1, Qt::AlignVCenter);
        // In the accent colour: the desktop's flat button draws its text in a colour the night
        // palette barely shows.
        auto* action = new TextButton(box.isOpen ? QStringLiteral("Seal now") : QStringLiteral("Let me in"),
                                      ui::QMColor::accent, captionFont());
        action->setObjectName(QStringLiteral("action"));
        action->setCursor(Qt::PointingHandCursor);
        const bool open = box.isOpen;
        connect(action, &QAbstractButton::clicked, this, [this, worker = box.workerName, open] {
            keep(open ? m_hub->sealCloudBoxNow(worker) : m_hub->reopenCloudBoxDoor(worker));
        });
        layout->addWidget(action, 0, Qt::AlignVCenter);
        stack->addWidget(line);
    }
    return block;
}

QWidget* SettingsPanelView::supervisedWorkersBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("supervisedWorkers"));
    auto* stack = column(block, 4);
    const bool relay = StoredSettings::boolValue(m_deps.defaults, SettingsKeys::relayWorkers, false);
    // The runtime turns this off again once it has handed one worker to a supervisor.
    const bool next = StoredSettings::boolValue(m_deps.defaults, SettingsKeys::superviseNextWorker, false);
    stack->addWidget(toggleRow(
        QStringLiteral("superviseNextWorker"), QStringLiteral("Hand the next cloud worker to a supervisor"),
        relay ? QStringLiteral("The next worker is minted against a supervisor running in a container on this computer, "
                               "and this computer stops adopting its channel. Applies to one worker \u2014 a worker's "
                               "authority is fixed when it is created. If the supervisor won't start, the worker isn't "
                               "started either.")
              : QStringLiteral("Needs \"Cloud workers reach this computer through the relay\" above: a tunnel worker "
                               "has no relay channel for a supervisor to hold."),
        next, relay, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::superviseNextWorker, on);
            });
        }));
    stack->addWidget(toggleRow(
        QStringLiteral("superviseOnBox"), QStringLiteral("Put the supervisor on the box itself"),
        QStringLiteral("When the handover above is armed and the next worker connects an existing server, the "
                       "supervisor is built and started ON that box \u2014 this computer can then sleep and the worker "
                       "keeps its authority. First use on a box compiles the supervisor there; expect many minutes, "
                       "narrated on the launch. Off keeps the supervisor in a container on this computer."),
        StoredSettings::boolValue(m_deps.defaults, SettingsKeys::superviseOnBox, false), relay && next, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::superviseOnBox, on);
            });
        }));
    for (const runtime::SupervisedWorkerRow& worker : m_hub->supervisedWorkers())
        stack->addWidget(supervisedWorkerRow(worker));

    if (const std::optional<QString> blob = m_hub->supervisorPairingBlob()) {
        QString when;
        if (const std::optional<Date> at = m_hub->supervisorPairingBlobAt())
            when = u" (" + QLocale().toString(at->toDateTime().toLocalTime().time(), QLocale::ShortFormat) + u')';
        auto* line = label(u"Pair the phone by pasting this link \u2014 the token in it lasts two minutes from when the "
                           u"supervisor started" + when + u'.',
                           captionFont(), ui::QMColor::inkTertiary(), true);
        line->setObjectName(QStringLiteral("pairingBlobLine"));
        stack->addWidget(line);
        QFont mono = captionFont();
        mono.setFamilies({QStringLiteral("monospace")});
        mono.setStyleHint(QFont::Monospace);
        mono.setFixedPitch(true);
        auto* shown = label(*blob, mono, ui::QMColor::inkSecondary, true);
        shown->setObjectName(QStringLiteral("pairingBlob"));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The blob has no spaces to wrap at: it never widens the card, and the button copies
        // it whole.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        shown->setSizePolicy(policy);
        stack->addWidget(shown);
        auto* copy = new TextButton(QStringLiteral("Copy pairing blob"), ui::QMColor::accent, captionFont());
        copy->setObjectName(QStringLiteral("copyPairingBlob"));
        copy->setCursor(Qt::PointingHandCursor);
        // What is copied is the blob this line shows, and only on this press.
        connect(copy, &QAbstractButton::clicked, this, [this, shownBlob = *blob] { copyToPasteboard(shownBlob); });
        auto* copyLine = row(0);
        copyLine->addWidget(copy);
        copyLine->addStretch(1);
        stack->addLayout(copyLine);
    }
    return block;
}

QWidget* SettingsPanelView::supervisedWorkerRow(const runtime::SupervisedWorkerRow& worker)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("supervisedWorker"));
    auto* layout = row(8);
    line->setLayout(layout);
    auto* text = label(shownName(worker.name) + u" \u2014 held by " + shownName(worker.containerName), captionFont(),
                       ui::QMColor::inkTertiary(), true);
    text->setObjectName(QStringLiteral("name"));
    layout->addWidget(text, 1, Qt::AlignVCenter);
    auto* forget = new TextButton(QStringLiteral("Forget"), ui::QMColor::accent, captionFont());
    forget->setObjectName(QStringLiteral("forget"));
    forget->setCursor(Qt::PointingHandCursor);
    forget->setAccessibleName(u"Forget " + shownName(worker.name));
    connect(forget, &QAbstractButton::clicked, this, [this, worker] { askForget(worker); });
    layout->addWidget(forget, 0, Qt::AlignVCenter);
    return line;
}

void SettingsPanelView::askForget(const runtime::SupervisedWorkerRow& worker)
{
    if (m_dialog)
        return;
    m_supervisedToForget = worker;
    // The name is shown as plain characters and cut; the record forgotten is the exact one.
    const QString name = shownName(worker.name);
    const ui::DestructiveConfirmation confirmation = ui::makeDestructiveConfirmation(
        this, QStringLiteral("Forget this worker?"), forgetMessage(name), u"Forget " + name, QStringLiteral("Cancel"));
    confirmation.dialog->setObjectName(QStringLiteral("forgetDialog"));
    QPushButton* confirm = confirmation.confirm;
    connect(confirmation.dialog, &QMessageBox::finished, this, [this, dialog = confirmation.dialog, confirm] {
        m_dialog = nullptr;
        if (dialog->clickedButton() == confirm)
            confirmForget();
        else
            m_supervisedToForget.reset();
    });
    m_dialog = confirmation.dialog;
    confirmation.dialog->open();
}

void SettingsPanelView::confirmForget()
{
    const std::optional<runtime::SupervisedWorkerRow> worker = std::exchange(m_supervisedToForget, std::nullopt);
    if (!worker)
        return;
    keep([](std::shared_ptr<SettingsHub> hub, QString name) -> QCoro::Task<void> {
        co_await hub->forgetSupervisedWorker(std::move(name));
    }(m_hub, worker->name));
}

void SettingsPanelView::setOpenAtLogin(bool enabled)
{
    m_loginItemError.reset();
    if (const std::optional<QString> failure = m_deps.loginItem.setEnabled(enabled))
        m_loginItemError = u"Open-at-login change failed: " + *failure;
    m_openAtLogin = m_deps.loginItem.isEnabled();
    drawApplication();
}

// ---------------------------------------------------------------------------------------
// Agent keys and automation sources

QWidget* SettingsPanelView::keyEditor(const QString& variable, const QString& placeholder,
                                      const QString& accessibleName, bool editing, bool source)
{
    auto* editor = new QWidget;
    editor->setObjectName(QStringLiteral("editor"));
    auto* line = row(8);
    editor->setLayout(line);
    QHash<QString, QString>& drafts = source ? m_sourceDrafts : m_keyDrafts;
    QLineEdit* field = secretField(placeholder, accessibleName);
    field->setText(drafts.value(variable));
    line->addWidget(field, 1);
    auto* save = new TextButton(QStringLiteral("Save"), ui::QMColor::accent, bodyFont(), true);
    save->setObjectName(QStringLiteral("save"));
    save->setEnabled(!text::trimmedSpacesAndTabs(field->text()).isEmpty());
    line->addWidget(save);
    connect(field, &QLineEdit::textChanged, save, [this, save, variable, source](const QString& text) {
        (source ? m_sourceDrafts : m_keyDrafts).insert(variable, text);
        save->setEnabled(!text::trimmedSpacesAndTabs(text).isEmpty());
    });
    if (editing) {
        auto* cancel = new TextButton(QStringLiteral("Cancel"), ui::QMColor::accent, bodyFont());
        cancel->setObjectName(QStringLiteral("cancel"));
        line->addWidget(cancel);
        connect(cancel, &QAbstractButton::clicked, this, [this, variable, source] {
            if (source) {
                m_sourceDrafts.remove(variable);
                m_sourceErrors.remove(variable);
                m_editingSourceVar.reset();
                drawSources();
            } else {
                m_keyDrafts.remove(variable);
                m_keyErrors.remove(variable);
                m_editingKeyVar.reset();
                drawAgentKeys();
            }
        });
    }
    return editor;
}

void SettingsPanelView::revealAgentKeys(int turnsLeft)
{
    QTimer::singleShot(0, this, [this, turnsLeft] {
        auto* area = qobject_cast<QScrollArea*>(m_scaffold->contentArea());
        if (!area)
            return;
        // A panel just opened shows its cards a turn or two later.
        if (!m_agentKeys->isVisible() && turnsLeft > 0) {
            revealAgentKeys(turnsLeft - 1);
            return;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The card's top at the top of the view, as much of it below as fits.
        const QPoint top = m_agentKeys->mapTo(area->widget(), QPoint(0, 0));
        area->verticalScrollBar()->setValue(top.y() - 16);
        if (auto* field = m_agentKeys->findChild<QLineEdit*>(QStringLiteral("field")))
            field->setFocus(Qt::OtherFocusReason);
    });
}

void SettingsPanelView::replaceKeepingFocus(SettingsCard& card, QWidget* body)
{
    // A save (by its button or Return) marks its row as the one acted in, and so does a press
    // of a row's Update, Remove or Cancel: the redraw keeps the keyboard and the view on it.
    for (auto* button : body->findChildren<QAbstractButton*>()) {
        const QString name = button->objectName();
        if (name != u"update" && name != u"remove" && name != u"cancel")
            continue;
        for (QWidget* at = button; at && at != body; at = at->parentWidget()) {
            if (at->objectName().startsWith(u"key.") || at->objectName().startsWith(u"source.")) {
                connect(button, &QAbstractButton::pressed, this, [this, row = at->objectName()] { m_rowToKeep = row; });
                break;
            }
        }
    }
    // The old rows go without the keyboard: hidden with it, they would hand it to the next
    // field of the page, and the page would scroll there, away from the row acted in.
    if (!m_rowToKeep.isEmpty())
        if (QWidget* focus = card.window()->focusWidget(); focus && card.isAncestorOf(focus))
            focus->clearFocus();
    card.setContent(body);
    if (!m_rowToKeep.isEmpty())
        keepRowInView(QPointer<SettingsCard>(&card), kRowRevealTurns);
}

void SettingsPanelView::keepRowInView(QPointer<SettingsCard> card, int turnsLeft)
{
    // Once the row is shown and laid out (a card's new rows show a turn later): the keyboard
    // back in the row, and the row in view.
    QTimer::singleShot(0, this, [this, card, turnsLeft] {
        QWidget* block = card && !m_rowToKeep.isEmpty() ? card->findChild<QWidget*>(m_rowToKeep) : nullptr;
        if (!block) {
            m_rowToKeep.clear();
            return;
        }
        if (!block->isVisible() && turnsLeft > 0) {
            keepRowInView(card, turnsLeft - 1);
            return;
        }
        m_rowToKeep.clear();
        QWidget* target = block->findChild<QLineEdit*>(QStringLiteral("field"));
        if (!target)
            target = block->findChild<QWidget*>(QStringLiteral("update"));
        if (target)
            target->setFocus(Qt::OtherFocusReason);
        auto* area = qobject_cast<QScrollArea*>(m_scaffold->contentArea());
        if (!area)
            return;
        // Every layout the redraw asked for, inner ones too, so the row stands where it shows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        area->ensureWidgetVisible(block, 0, 16);
    });
}

QWidget* SettingsPanelView::agentKeyRow(const AgentKeyRow& entry)
{
    const AgentCredential& credential = entry.credential;
    const QString variable = credential.envVar;
    const bool saved = credential.isConfigured(m_savedKeyVars);
    const bool fromShell = !saved && credential.isConfigured(m_shellKeyVars);
    const bool editing = m_editingKeyVar == variable;

    auto* block = new QWidget;
    block->setObjectName(u"key." + variable);
    auto* stack = column(block, 8);
    auto* titleLine = row(8);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(label(entry.title, bodyFont(), ui::QMColor::ink));
    names->addWidget(label(variable, monoCallout(), ui::QMColor::inkTertiary()));
    titleLine->addLayout(names);
    auto* badge = new KeyBadge(saved ? KeyBadge::State::saved
                                     : (fromShell ? KeyBadge::State::fromShell : KeyBadge::State::notSet));
    badge->setObjectName(QStringLiteral("badge"));
    titleLine->addWidget(badge, 0, Qt::AlignTop);
    titleLine->addStretch(1);
    stack->addLayout(titleLine);

    if ((saved || fromShell) && !editing) {
        auto* actions = row(16);
        auto* edit = new TextButton(saved ? QStringLiteral("Update") : QStringLiteral("Enter a key"),
                                    ui::QMColor::accent, bodyFont());
        edit->setObjectName(QStringLiteral("update"));
        connect(edit, &QAbstractButton::clicked, this, [this, variable] {
            m_keyDrafts.insert(variable, QString());
            m_keyErrors.remove(variable);
            m_editingKeyVar = variable;
            drawAgentKeys();
        });
        actions->addWidget(edit);
        if (saved) {
            auto* remove = new TextButton(QStringLiteral("Remove"), ui::QMColor::negative, bodyFont());
            remove->setObjectName(QStringLiteral("remove"));
            connect(remove, &QAbstractButton::clicked, this, [this, entry] { removeAgentKey(entry); });
            actions->addWidget(remove);
        }
        actions->addStretch(1);
        stack->addLayout(actions);
    } else {
        QWidget* editor = keyEditor(variable, credential.placeholder, credential.label, editing, false);
        stack->addWidget(editor);
        auto* save = editor->findChild<TextButton*>(QStringLiteral("save"));
        connect(save, &QAbstractButton::clicked, this, [this, entry] { saveAgentKey(entry); });
        auto* field = editor->findChild<QLineEdit*>(QStringLiteral("field"));
        connect(field, &QLineEdit::returnPressed, this, [this, entry, save] {
            if (save->isEnabled())
                saveAgentKey(entry);
        });
        auto* links = row(16);
        if (const QUrl help(credential.helpURL, QUrl::StrictMode); help.isValid() && !help.scheme().isEmpty()) {
            auto* getKey = new TextButton(QStringLiteral("Get a key"), ui::QMColor::accent, captionFont(), false,
                                          QStringLiteral("arrow.up.right.square"));
            getKey->setObjectName(QStringLiteral("getKey"));
            connect(getKey, &QAbstractButton::clicked, this, [help] { QDesktopServices::openUrl(help); });
            links->addWidget(getKey);
        }
        if (variable == u"ANTHROPIC_API_KEY" || variable == u"CLAUDE_CODE_OAUTH_TOKEN") {
            auto* mint = new TextButton(QStringLiteral("Use my Claude subscription"), ui::QMColor::accent,
                                        captionFont(), false, QStringLiteral("terminal"));
            mint->setObjectName(QStringLiteral("mintToken"));
            mint->setToolTip(u"Runs `claude setup-token` in a terminal. Paste the " + kAnthropicOAuthPrefix + kEllipsis
                             + u" value above.");
            connect(mint, &QAbstractButton::clicked, this, [this] { mintClaudeToken(); });
            links->addWidget(mint);
        }
        links->addStretch(1);
        stack->addLayout(links);
    }
    if (const auto error = m_keyErrors.constFind(variable); error != m_keyErrors.constEnd()) {
        auto* shown = label(*error, captionFont(), ui::QMColor::negative, true);
        shown->setObjectName(QStringLiteral("error"));
        stack->addWidget(shown);
    }
    return block;
}

void SettingsPanelView::drawAgentKeys()
{
    m_drawnKeyErrors = m_keyErrors;
    auto* body = new QWidget;
    auto* stack = column(body, 16);
    stack->addWidget(label(kKeysIntro, bodyFont(), ui::QMColor::inkSecondary, true));
    bool first = true;
    for (const AgentKeyRow& entry : agentKeyRows()) {
        if (!first)
            stack->addWidget(divider());
        first = false;
        stack->addWidget(agentKeyRow(entry));
    }
    replaceKeepingFocus(*m_agentKeys, body);
}

void SettingsPanelView::saveAgentKey(const AgentKeyRow& entry)
{
    const QString variable = entry.credential.envVar;
    const QString draft = text::trimmed(m_keyDrafts.value(variable));
    if (draft.isEmpty())
        return;
    m_rowToKeep = u"key." + variable;
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub, QString secret,
            AgentKeyRow row) -> QCoro::Task<void> {
        const runtime::VaultWrite written = co_await hub->storeAgentKey(secret, row.credential);
        if (self.isNull())
            co_return;
        const QString variable = row.credential.envVar;
        if (written.stored) {
            settleRow(self->m_keyDrafts, self->m_keyErrors, self->m_editingKeyVar, variable);
        } else if (written.refusal) {
            // The draft stays, so the user can try again or see what they typed was refused.
            self->m_keyErrors.insert(variable, u"Couldn't save the key: " + *written.refusal);
        }
        co_await afterVaultChange(self);
    }(QPointer(this), m_hub, draft, entry));
}

QCoro::Task<void> SettingsPanelView::afterVaultChange(QPointer<SettingsPanelView> self)
{
    co_await self->refreshKeyState(self);
    if (!self)
        co_return;
    // The row leaves its editor even when what is stored did not change (an update).
    self->drawAgentKeys();
    self->drawSources();
    Q_EMIT self->keyActionFinished();
}

void SettingsPanelView::removeAgentKey(const AgentKeyRow& entry)
{
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub, AgentKeyRow row) -> QCoro::Task<void> {
        co_await hub->removeAgentKey(row.credential);
        if (self.isNull())
            co_return;
        const QString variable = row.credential.envVar;
        settleRow(self->m_keyDrafts, self->m_keyErrors, self->m_editingKeyVar, variable);
        co_await afterVaultChange(self);
    }(QPointer(this), m_hub, entry));
}

void SettingsPanelView::mintClaudeToken()
{
    m_hub->openInTerminal(QDir::homePath(), QStringLiteral("claude setup-token"));
    m_hub->setStatusMessage(u"Terminal is minting a Claude token \u2014 copy the " + kAnthropicOAuthPrefix + kEllipsis
                            + u" value and paste it here.");
}

QWidget* SettingsPanelView::sourceTokenRow(const SourceTokenSpec& spec)
{
    const bool saved = m_savedSourceVars.contains(spec.variable);
    const bool editing = m_editingSourceVar == spec.variable;
    auto* block = new QWidget;
    block->setObjectName(u"source." + spec.variable);
    auto* stack = column(block, 8);
    auto* titleLine = row(8);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(label(spec.label, bodyFont(), ui::QMColor::ink));
    names->addWidget(label(spec.variable, monoCallout(), ui::QMColor::inkTertiary()));
    titleLine->addLayout(names);
    auto* badge = new KeyBadge(saved ? KeyBadge::State::saved : KeyBadge::State::notSet);
    badge->setObjectName(QStringLiteral("badge"));
    titleLine->addWidget(badge, 0, Qt::AlignTop);
    titleLine->addStretch(1);
    stack->addLayout(titleLine);
    if (editing || !saved) {
        QWidget* editor = keyEditor(spec.variable, spec.placeholder, spec.label, editing, true);
        stack->addWidget(editor);
        auto* save = editor->findChild<TextButton*>(QStringLiteral("save"));
        connect(save, &QAbstractButton::clicked, this, [this, spec] { saveSourceToken(spec); });
    } else {
        auto* actions = row(16);
        auto* edit = new TextButton(QStringLiteral("Update"), ui::QMColor::accent, bodyFont());
        edit->setObjectName(QStringLiteral("update"));
        connect(edit, &QAbstractButton::clicked, this, [this, variable = spec.variable] {
            m_sourceDrafts.insert(variable, QString());
            m_sourceErrors.remove(variable);
            m_editingSourceVar = variable;
            drawSources();
        });
        actions->addWidget(edit);
        auto* remove = new TextButton(QStringLiteral("Remove"), ui::QMColor::negative, bodyFont());
        remove->setObjectName(QStringLiteral("remove"));
        connect(remove, &QAbstractButton::clicked, this, [this, spec] { removeSourceToken(spec); });
        actions->addWidget(remove);
        actions->addStretch(1);
        stack->addLayout(actions);
    }
    if (const auto error = m_sourceErrors.constFind(spec.variable); error != m_sourceErrors.constEnd()) {
        auto* shown = label(*error, captionFont(), ui::QMColor::negative, true);
        shown->setObjectName(QStringLiteral("error"));
        stack->addWidget(shown);
    }
    stack->addWidget(label(spec.hint, captionFont(), ui::QMColor::inkTertiary(), true));
    return block;
}

void SettingsPanelView::drawSources()
{
    m_drawnSourceErrors = m_sourceErrors;
    auto* body = new QWidget;
    auto* stack = column(body, 16);
    stack->addWidget(label(kSourcesIntro, captionFont(), ui::QMColor::inkSecondary, true));
    for (const SourceTokenSpec& spec : sourceTokenSpecs())
        stack->addWidget(sourceTokenRow(spec));
    replaceKeepingFocus(*m_sources, body);
}

void SettingsPanelView::saveSourceToken(const SourceTokenSpec& spec)
{
    const QString draft = text::trimmed(m_sourceDrafts.value(spec.variable));
    if (draft.isEmpty())
        return;
    m_rowToKeep = u"source." + spec.variable;
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub, QString value,
            QString variable) -> QCoro::Task<void> {
        const runtime::VaultWrite written = co_await hub->storeToken(value, variable);
        if (self.isNull())
            co_return;
        if (written.stored) {
            settleRow(self->m_sourceDrafts, self->m_sourceErrors, self->m_editingSourceVar, variable);
        } else if (written.refusal) {
            self->m_sourceErrors.insert(variable, u"Couldn't save the token: " + *written.refusal);
        }
        co_await afterVaultChange(self);
    }(QPointer(this), m_hub, draft, spec.variable));
}

void SettingsPanelView::removeSourceToken(const SourceTokenSpec& spec)
{
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub, QString variable) -> QCoro::Task<void> {
        co_await hub->removeToken(variable);
        if (self.isNull())
            co_return;
        settleRow(self->m_sourceDrafts, self->m_sourceErrors, self->m_editingSourceVar, variable);
        co_await afterVaultChange(self);
    }(QPointer(this), m_hub, spec.variable));
}

// ---------------------------------------------------------------------------------------
// Pairing and paired devices

void SettingsPanelView::drawPairing()
{
    auto* body = new QWidget;
    auto* stack = column(body, 16);
    stack->addWidget(label(QStringLiteral("Scan this code in the Quillmar phone app to link a device to this "
                                          "computer."),
                           bodyFont(), ui::QMColor::inkSecondary, true));
    const std::optional<QString> json = m_hub->pairingPayloadJSON();
    if (json) {
        auto* code = new QWidget;
        code->setObjectName(QStringLiteral("pairingCode"));
        auto* line = row(24);
        code->setLayout(line);
        const std::optional<QString> url = m_hub->pairingPayloadURL();
        const std::optional<QImage> image = qrCodeImage(url ? *url : *json);
        QWidget* slot = nullptr;
        if (image) {
            auto* frame = new Backing(ui::QMColor::paper, 12, QColor(Qt::white));
            auto* padding = column(frame, 0);
            padding->setContentsMargins(8, 8, 8, 8);
            auto* picture = new SharpImage(*image, 190);
            picture->setObjectName(QStringLiteral("qr"));
            picture->setAccessibleName(QStringLiteral("Pairing QR code, scan with the Quillmar phone app"));
            padding->addWidget(picture);
            slot = frame;
        } else {
            auto* placeholder = new Backing(ui::QMColor::surface, 12);
            placeholder->setObjectName(QStringLiteral("qrPlaceholder"));
            placeholder->setFixedSize(206, 206);
            slot = placeholder;
        }
        line->addWidget(slot, 0, Qt::AlignTop);
        auto* side = new QVBoxLayout;
        side->setSpacing(8);
        side->addWidget(label(QStringLiteral("Or paste the pairing code"), captionFont(), ui::QMColor::inkSecondary));
        auto* box = new QPlainTextEdit;
        box->setObjectName(QStringLiteral("pairingText"));
        box->setReadOnly(true);
        box->setPlainText(*json);
        box->setFont(monoCallout());
        box->setFixedHeight(120);
        box->setAccessibleName(QStringLiteral("Pairing code"));
        side->addWidget(box);
        auto* copy = new TextButton(m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy pairing code"),
                                    ui::QMColor::accent, bodyFont(), true,
                                    m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
        copy->setObjectName(QStringLiteral("copy"));
        connect(copy, &QAbstractButton::clicked, this, [this] {
            if (const std::optional<QString> current = m_hub->pairingPayloadJSON())
                copyToPasteboard(*current);
        });
        side->addWidget(copy, 0, Qt::AlignLeft);
        side->addStretch(1);
        line->addLayout(side, 1);
        stack->addWidget(code);
    } else {
        auto* placeholder = new QWidget;
        placeholder->setObjectName(QStringLiteral("noCode"));
        auto* line = row(8);
        line->setContentsMargins(0, 8, 0, 8);
        placeholder->setLayout(line);
        line->addWidget(glyph(QStringLiteral("qrcode"), 22, ui::QMColor::inkTertiary()));
        line->addWidget(label(QStringLiteral("No active pairing code \u2014 start one to reveal the QR."), captionFont(),
                              ui::QMColor::inkSecondary));
        line->addStretch(1);
        stack->addWidget(placeholder);
    }
    auto* pair = new TextButton(json ? QStringLiteral("Refresh pairing code") : QStringLiteral("Pair a device"),
                                ui::QMColor::accent, bodyFont(), true, QStringLiteral("qrcode.viewfinder"));
    pair->setObjectName(QStringLiteral("pair"));
    connect(pair, &QAbstractButton::clicked, this, [this] {
        ui::QMHaptics::play(m_deps.environment, ui::QMHaptics::Semantic::switchEvent);
        keep([](std::shared_ptr<SettingsHub> hub) -> QCoro::Task<void> { co_await hub->startPairing(); }(m_hub));
    });
    stack->addWidget(pair, 0, Qt::AlignLeft);
    if (m_hub->hasStopQUICListener()) {
        auto* stop = new TextButton(QStringLiteral("Stop QUIC listener (test fallback)"), ui::QMColor::accent,
                                    bodyFont(), false, QStringLiteral("antenna.radiowaves.left.and.right.slash"));
        stop->setObjectName(QStringLiteral("stopQUIC"));
        stop->setToolTip(QStringLiteral("Tears down the QUIC listener only. Paired phones should reconnect over "
                                        "WebSocket within 3 seconds. Relaunch the app to restore QUIC."));
        connect(stop, &QAbstractButton::clicked, this, [this] {
            keep([](std::shared_ptr<SettingsHub> hub) -> QCoro::Task<void> {
                if (hub->hasStopQUICListener())
                    co_await hub->stopQUICListener();
            }(m_hub));
        });
        stack->addWidget(stop, 0, Qt::AlignLeft);
    }
    m_pairing->setContent(body);
}

void SettingsPanelView::copyToPasteboard(const QString& text)
{
    QApplication::clipboard()->setText(text);
    ui::QMHaptics::play(m_deps.environment, ui::QMHaptics::Semantic::success);
    m_copied = true;
    ++m_copyResets;
    drawPairing();
    // Each copy's reset runs 2 s after it: the first one's ends the flash.
    QTimer::singleShot(kCopiedMilliseconds, this, [this] {
        --m_copyResets;
        if (!m_copied)
            return;
        m_copied = false;
        drawPairing();
    });
}

void SettingsPanelView::drawDevices()
{
    const QList<PairedDeviceRow> devices = m_hub->pairedDevices();
    m_devices->setVisible(!devices.isEmpty());
    auto* body = new QWidget;
    auto* stack = column(body, 16);
    stack->addWidget(label(QStringLiteral("Devices linked to this computer. Remove one to revoke its access."),
                           bodyFont(), ui::QMColor::inkSecondary, true));
    bool first = true;
    for (const PairedDeviceRow& device : devices) {
        if (!first)
            stack->addWidget(divider());
        first = false;
        auto* line = new QWidget;
        line->setObjectName(u"device." + device.id.description());
        auto* layout = row(16);
        line->setLayout(layout);
        layout->addWidget(glyph(deviceSymbolName(device.name), 20, ui::QMColor::accent, 26), 0, Qt::AlignVCenter);
        auto* text = new QVBoxLayout;
        text->setSpacing(3);
        auto* nameLine = row(8);
        const QString shownName = device.name.isEmpty() ? QStringLiteral("Device") : device.name;
        auto* name = label(shownName, bodyFont(), ui::QMColor::ink);
        name->setObjectName(QStringLiteral("name"));
        nameLine->addWidget(name);
        auto* state = row(4);
        state->addWidget(new Dot(device.isConnected ? ui::QMColor::positive : ui::QMColor::idle), 0, Qt::AlignVCenter);
        auto* word = label(device.isConnected ? QStringLiteral("Connected") : QStringLiteral("Offline"), smallCapsFont(),
                           device.isConnected ? ui::QMColor::positive : ui::QMColor::inkTertiary());
        word->setObjectName(QStringLiteral("connection"));
        state->addWidget(word);
        nameLine->addLayout(state);
        nameLine->addStretch(1);
        text->addLayout(nameLine);
        text->addWidget(label(u"Paired " + ui::QMDateText::abbreviatedDateTime(device.pairedAt), captionFont(),
                              ui::QMColor::inkTertiary()));
        layout->addLayout(text, 1);
        layout->addSpacing(16);
        auto* remove = new TextButton(QStringLiteral("Remove"), ui::QMColor::negative, bodyFont());
        remove->setObjectName(QStringLiteral("remove"));
        remove->setAccessibleName(u"Remove " + shownName);
        connect(remove, &QAbstractButton::clicked, this, [this, device] { confirmUnpair(device); });
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        stack->addWidget(line);
    }
    m_devices->setContent(body);
}

void SettingsPanelView::confirmUnpair(const PairedDeviceRow& device)
{
    if (m_dialog)
        return;
    const QString message = u"Revokes " + (device.name.isEmpty() ? QStringLiteral("this device") : device.name)
                            + u"'s access to this computer. It'll need to scan the pairing QR again to reconnect.";
    const ui::DestructiveConfirmation confirmation = ui::makeDestructiveConfirmation(
        this, QStringLiteral("Unpair this device?"), message,
        u"Unpair " + (device.name.isEmpty() ? QStringLiteral("device") : device.name));
    confirmation.dialog->setObjectName(QStringLiteral("unpairDialog"));
    QPushButton* confirm = confirmation.confirm;
    connect(confirmation.dialog, &QMessageBox::finished, this, [this, dialog = confirmation.dialog, confirm, device] {
        m_dialog = nullptr;
        if (dialog->clickedButton() != confirm)
            return;
        keep([](std::shared_ptr<SettingsHub> hub, DeviceID id) -> QCoro::Task<void> {
            co_await hub->unpair(id);
        }(m_hub, device.id));
    });
    m_dialog = confirmation.dialog;
    confirmation.dialog->open();
}

// ---------------------------------------------------------------------------------------
// Relay

void SettingsPanelView::testRelay()
{
    if (m_relayChecking)
        return;
    m_relayChecking = true;
    m_relayCheck.reset();
    drawRelayResult();
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub, QString text) -> QCoro::Task<void> {
        const relay::RelayHealth::Result result = co_await hub->checkRelay(text);
        if (self.isNull())
            co_return;
        self->m_relayCheck = result;
        self->m_relayChecking = false;
        self->drawRelayResult();
        Q_EMIT self->relayChecked();
    }(QPointer(this), m_hub, m_hub->relayURLString()));
}

QWidget* SettingsPanelView::relayGuidesBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("relayGuides"));
    auto* stack = column(block, 8);
    auto* heading = row(6);
    heading->addWidget(glyph(QStringLiteral("server.rack"), 14, ui::QMColor::ink), 0, Qt::AlignVCenter);
    heading->addWidget(label(QStringLiteral("Bring your own relay"), roleFont(ui::QMType::sectionHeader), ui::QMColor::ink));
    heading->addStretch(1);
    stack->addLayout(heading);
    stack->addWidget(label(QStringLiteral("The relay is zero-knowledge \u2014 it forwards sealed ciphertext only, so it "
                                          "can run anywhere. Deploy it to your own cloud, then paste its wss:// URL "
                                          "above."),
                           captionFont(), ui::QMColor::inkSecondary, true));
    for (const relay::RelaySetupGuide& guide : relay::RelaySetupGuides::all()) {
        // The whole row is the button, not only its glyphs.
        auto* button = new QPushButton;
        button->setObjectName(u"guide." + guide.id);
        button->setFlat(true);
        button->setAccessibleName(guide.name);
        button->setCursor(Qt::PointingHandCursor);
        auto* layout = row(4);
        button->setLayout(layout);
        layout->addWidget(glyph(guide.symbol, 12, ui::QMColor::accent, 18), 0, Qt::AlignTop);
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        auto* name = label(guide.name, captionFont(), ui::QMColor::ink);
        name->setObjectName(QStringLiteral("name"));
        names->addWidget(name);
        auto* effort = label(guide.effort + u" \u00b7 " + guide.cost, smallCapsFont(), ui::QMColor::inkTertiary());
        effort->setObjectName(QStringLiteral("effort"));
        names->addWidget(effort);
        layout->addLayout(names);
        layout->addSpacing(8);
        layout->addStretch(1);
        layout->addWidget(glyph(QStringLiteral("chevron.right"), 10, ui::QMColor::inkTertiary()), 0, Qt::AlignVCenter);
        button->setMinimumHeight(layout->sizeHint().height() + 4);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
        connect(button, &QAbstractButton::clicked, this, [this, guide] { openGuideSheet(guide); });
        stack->addWidget(button);
    }
    stack->addSpacing(2);
    auto* caveat = label(relay::RelaySetupGuides::noPushWakes(), captionFont(), ui::QMColor::attention, true);
    caveat->setObjectName(QStringLiteral("pushCaveat"));
    stack->addWidget(caveat);
    return block;
}

RelaySetupStepsSheet* SettingsPanelView::guideSheet() const
{
    return m_guideSheet;
}

void SettingsPanelView::openGuideSheet(const relay::RelaySetupGuide& guide)
{
    if (m_guideSheet)
        return;
    m_openGuide = guide;
    auto* sheet = new RelaySetupStepsSheet(m_deps.environment, guide, [this] { closeGuideSheet(); }, this);
    sheet->setWindowModality(Qt::WindowModal);
    // Dismissed by the desktop's own means (Escape, the window's close) it closes the same way.
    connect(sheet, &QDialog::finished, this, [this] { closeGuideSheet(); });
    m_guideSheet = sheet;
    sheet->open();
}

void SettingsPanelView::closeGuideSheet()
{
    m_openGuide.reset();
    RelaySetupStepsSheet* sheet = m_guideSheet;
    m_guideSheet = nullptr;
    if (!sheet)
        return;
    sheet->hide();
    sheet->deleteLater();
}

void SettingsPanelView::drawRelayResult()
{
    auto* test = static_cast<TextButton*>(m_relayTest);
    test->setLabel(m_relayChecking ? QStringLiteral("Testing\u2026") : QStringLiteral("Test"),
                   m_relayChecking ? QString() : QStringLiteral("bolt.horizontal"));
    test->setEnabled(!m_relayChecking && !text::trimmedSpacesAndTabs(m_hub->relayURLString()).isEmpty());
    QLayout* layout = m_relayResult->layout();
    clearLayout(layout);
    m_relayResult->setVisible(bool(m_relayCheck));
    if (!m_relayCheck)
        return;
    using Kind = relay::RelayHealth::Result::Kind;
    const Kind kind = m_relayCheck->kind;
    const ui::QMColorToken colour = kind == Kind::ok          ? ui::QMColor::positive
                                    : kind == Kind::badStatus ? ui::QMColor::attention
                                                              : ui::QMColor::danger;
    const QString symbol = kind == Kind::ok          ? QStringLiteral("checkmark.circle.fill")
                           : kind == Kind::badStatus ? QStringLiteral("exclamationmark.triangle.fill")
                                                     : QStringLiteral("xmark.octagon.fill");
    auto* line = new QWidget;
    auto* lineLayout = row(4);
    line->setLayout(lineLayout);
    lineLayout->addWidget(glyph(symbol, 12, colour), 0, Qt::AlignTop);
    auto* shown = label(relayResultText(*m_relayCheck), captionFont(), colour, true);
    shown->setObjectName(QStringLiteral("relayResultText"));
    lineLayout->addWidget(shown, 1);
    layout->addWidget(line);
}

// ---------------------------------------------------------------------------------------
// Diagnostics

void SettingsPanelView::drawDiagnostics()
{
    auto* body = new QWidget;
    auto* stack = column(body, 8);
    const auto statusRow = [&](const QString& title, const QString& value) {
        auto* line = new QWidget;
        line->setObjectName(u"diag." + title);
        auto* layout = row(8);
        line->setLayout(layout);
        layout->addWidget(label(title, captionFont(), ui::QMColor::inkSecondary));
        layout->addStretch(1);
        auto* shown = label(value, monoCallout(), ui::QMColor::ink);
        shown->setObjectName(QStringLiteral("value"));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(shown);
        stack->addWidget(line);
    };
    const std::optional<quint16> port = m_hub->listeningPort();
    statusRow(QStringLiteral("Server"), m_hub->statusText());
    statusRow(QStringLiteral("Listening port"), port ? QString::number(*port) : QStringLiteral("not bound"));
    statusRow(QStringLiteral("Paired devices"), QString::number(m_hub->pairedDeviceCount()));
    statusRow(QStringLiteral("Connected devices"), QString::number(m_hub->connectedDeviceCount()));
    statusRow(QStringLiteral("Workers"), QString::number(m_hub->workerCount()));
    statusRow(QStringLiteral("Pending approvals"), QString::number(m_hub->pendingApprovalCount()));
    statusRow(QStringLiteral("Scheduling"), m_hub->schedulerStatusText());
    if (const std::optional<QString> ingest = m_hub->ingestEndpoint())
        statusRow(QStringLiteral("Ingest gateway"), *ingest);
    stack->addWidget(divider());
    statusRow(QStringLiteral("Catalog"), catalogSummary(m_catalogSnapshot, m_deps.environment.clock().now()));
    auto* refreshLine = row(0);
    refreshLine->addStretch(1);
    auto* refresh = new TextButton(QStringLiteral("Refresh catalog"), ui::QMColor::accent, captionFont());
    refresh->setObjectName(QStringLiteral("refreshCatalog"));
    refresh->setEnabled(!m_refreshingCatalog);
    connect(refresh, &QAbstractButton::clicked, this, [this] {
        if (m_refreshingCatalog)
            return;
        m_refreshingCatalog = true;
        drawDiagnostics();
        keep(loadCatalog(QPointer(this), true));
    });
    refreshLine->addWidget(refresh);
    stack->addLayout(refreshLine);
    if (const std::optional<QString> message = m_hub->statusMessage()) {
        stack->addWidget(divider());
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("statusMessage"));
        auto* layout = row(4);
        line->setLayout(layout);
        layout->addWidget(glyph(QStringLiteral("info.circle"), 12, ui::QMColor::inkTertiary()), 0, Qt::AlignTop);
        auto* shown = label(*message, captionFont(), ui::QMColor::inkSecondary, true);
        shown->setObjectName(QStringLiteral("value"));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(shown, 1);
        stack->addWidget(line);
    }
    m_diagnostics->setContent(body);
}

// ---------------------------------------------------------------------------------------
// Data & Storage

void SettingsPanelView::drawStorage()
{
    auto* body = new QWidget;
    auto* stack = column(body, 16);
    stack->addWidget(label(QStringLiteral("Everything Quillmar keeps on this computer lives in a local database plus "
                                          "the Tag hook's log. Clear any of it whenever you like \u2014 nothing here "
                                          "leaves your machine."),
                           bodyFont(), ui::QMColor::inkSecondary, true));
    auto* figures = new QWidget;
    auto* figureRow = row(32);
    figures->setLayout(figureRow);
    const eventstore::EventStore::StorageCounts counts = m_counts.value_or(eventstore::EventStore::StorageCounts{});
    figureRow->addWidget(statTile(QStringLiteral("Events"), QStringLiteral("clock"), QString::number(counts.events)));
    figureRow->addWidget(
        statTile(QStringLiteral("Decisions"), QStringLiteral("checkmark.seal"), QString::number(counts.approvalDecisions)));
    figureRow->addWidget(statTile(QStringLiteral("Workers"), QStringLiteral("person.3"), QString::number(counts.workers)));
    figureRow->addWidget(statTile(QStringLiteral("Tag log"), QStringLiteral("doc.text"), byteText(m_tagLogBytes)));
    figureRow->addStretch(1);
    stack->addWidget(figures);
    stack->addWidget(divider());

    auto* reclamation = new QWidget;
    reclamation->setObjectName(QStringLiteral("reclamation"));
    auto* reclamationStack = column(reclamation, 8);
    const bool reclaim = StoredSettings::boolValue(m_deps.defaults, SettingsKeys::workspaceReclamation, true);
    reclamationStack->addWidget(toggleRow(
        QStringLiteral("reclaimWorkspaces"), QStringLiteral("Reclaim the files of deleted cases"),
        QStringLiteral("Deleting a case never deletes its work \u2014 the files stay on this computer. With this on, a "
                       "case's workspace is finally removed once it has been deleted for longer than the grace period "
                       "below and nothing has written to it since. A case that still exists is never touched, and "
                       "neither is one a worker, a run, or a lease is holding."),
        reclaim, true, [this](bool on) {
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::workspaceReclamation, on);
            });
        }));
    if (reclaim) {
        auto* grace = new QWidget;
        grace->setObjectName(QStringLiteral("gracePeriod"));
        auto* graceRow = row(8);
        grace->setLayout(graceRow);
        graceRow->addWidget(label(QStringLiteral("Keep a deleted case's files for"), bodyFont(), ui::QMColor::inkSecondary));
        auto* picker = new QComboBox;
        picker->setObjectName(QStringLiteral("days"));
        picker->setAccessibleName(QStringLiteral("Keep a deleted case's files for"));
        const int stored = StoredSettings::reclamationDays(m_deps.defaults);
        bool offered = false;
        for (const int days : kReclamationDayChoices) {
            picker->addItem(QString::number(days) + u" days", days);
            offered = offered || days == stored;
        }
        // A value written elsewhere is shown as it is (the sweep reads it on its own terms) and
        // is replaced only when the user picks one of the five.
        if (!offered)
            picker->insertItem(0, QString::number(stored) + u" days", stored);
        picker->setCurrentIndex(picker->findData(stored));
        connect(picker, &QComboBox::activated, this, [this, picker](int index) {
            const int days = picker->itemData(index).toInt();
            QTimer::singleShot(0, this, [this, days] {
                StoredSettings::setInt(m_deps.defaults, SettingsKeys::workspaceReclamationDays, days);
            });
        });
        graceRow->addWidget(picker);
        graceRow->addStretch(1);
        reclamationStack->addWidget(grace);
    }
    stack->addWidget(reclamation);
    stack->addWidget(divider());

    const auto clearRow = [&](ClearAction action, const QString& symbol, bool destructive, const QString& detail) {
        auto* button = new QPushButton;
        button->setObjectName(u"clear." + rawValue(action));
        button->setFlat(true);
        button->setAccessibleName(title(action));
        button->setCursor(Qt::PointingHandCursor);
        // Refused while another clear runs; drawn again when it has finished.
        button->setEnabled(!m_clearing);
        auto* layout = row(8);
        layout->setContentsMargins(0, 0, 0, 0);
        button->setLayout(layout);
        layout->addWidget(glyph(symbol, 16, destructive ? ui::QMColor::danger : ui::QMColor::accent, 22), 0,
                          Qt::AlignVCenter);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        text->addWidget(label(title(action), bodyFont(), destructive ? ui::QMColor::danger : ui::QMColor::ink));
        auto* shownDetail = label(detail, captionFont(), ui::QMColor::inkTertiary());
        shownDetail->setObjectName(QStringLiteral("detail"));
        text->addWidget(shownDetail);
        layout->addLayout(text, 1);
        layout->addWidget(glyph(QStringLiteral("chevron.right"), 10, ui::QMColor::inkTertiary()), 0, Qt::AlignVCenter);
        button->setMinimumHeight(layout->sizeHint().height() + 4);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
        connect(button, &QAbstractButton::clicked, this, [this, action] { confirmClear(action); });
        stack->addWidget(button);
    };
    const auto count = [this](std::int64_t value) {
        return m_counts ? std::optional<std::int64_t>(value) : std::nullopt;
    };
    clearRow(ClearAction::timeline, QStringLiteral("clock.arrow.circlepath"), false,
             countDetail(count(counts.events), QStringLiteral("event")) + u" in the timeline");
    clearRow(ClearAction::approvals, QStringLiteral("checkmark.shield"), false,
             countDetail(count(counts.approvalDecisions), QStringLiteral("recorded decision")));
    clearRow(ClearAction::tagLog, QStringLiteral("doc.text"), false, byteText(m_tagLogBytes) + u" on disk");
    stack->addWidget(divider());
    clearRow(ClearAction::all, QStringLiteral("trash"), true,
             QStringLiteral("Timeline, approvals, workers, tasks, and the Tag log"));
    m_storage->setContent(body);
}

void SettingsPanelView::confirmClear(ClearAction action)
{
    if (m_dialog || m_clearing)
        return;
    const ui::DestructiveConfirmation confirmation =
        ui::makeDestructiveConfirmation(this, title(action), confirmationMessage(action), title(action));
    confirmation.dialog->setObjectName(QStringLiteral("clearDialog"));
    QPushButton* confirm = confirmation.confirm;
    connect(confirmation.dialog, &QMessageBox::finished, this, [this, dialog = confirmation.dialog, confirm, action] {
        m_dialog = nullptr;
        if (dialog->clickedButton() == confirm)
            performClear(action);
    });
    m_dialog = confirmation.dialog;
    confirmation.dialog->open();
}

void SettingsPanelView::performClear(ClearAction action)
{
    if (action == ClearAction::tagLog) {
        m_hub->clearTagLogs();
        keep(refreshStorage(QPointer(this)));
        return;
    }
    // One clear at a time: a second one is refused while the first runs. The figures are read
    // again however it ended; a store that failed has put its reason on the status line,
    // which the diagnostics card shows.
    if (m_clearing)
        return;
    m_clearing = true;
    drawStorage();
    keep([](QPointer<SettingsPanelView> self, std::shared_ptr<SettingsHub> hub,
            ClearAction action) -> QCoro::Task<void> {
        switch (action) {
        case ClearAction::approvals:
            co_await hub->clearApprovalDecisions();
            break;
        case ClearAction::timeline:
            co_await hub->clearEventHistory();
            break;
        case ClearAction::all:
            co_await hub->clearAllData();
            break;
        case ClearAction::tagLog:
            break;
        }
        if (!self)
            co_return;
        self->m_clearing = false;
        co_await self->refreshStorage(self);
    }(QPointer(this), m_hub, action));
}

} // namespace quillmar::settingsviews

#include "moc_SettingsPanelView.cpp"
