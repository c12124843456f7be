/*
 * Edits the address and key of a Cloudflare sandbox bridge, stores them as secrets through the hub
 * and reports whether the bridge answers. Showing the card resets it and loads what is stored;
 * saving stores both values, reads the configuration back and asks the bridge for its health. That
 * work runs in coroutines that can outlive the card or the visit they began in. After a wait they
 * therefore check a QPointer and compare their generation with m_generation before they change
 * what is shown. The handlers and coroutines set plain members, and refreshControls() turns those
 * into the state of the widgets.
 */
#include "QuillmarCompanion/Views/Runtimes/CloudRuntimeCard.h"

#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "adapters/Cloud/CloudflareSandboxClient.h"
#include "models/Coding/Text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quillmar::runtimeviews {

namespace {

using cloud::CloudflareSandboxConfig;

const QString kExplanation = QStringLiteral(
    "Run a job on a Cloudflare sandbox instead of this computer. Files go up from the case's workspace and "
    "deliverables come back to it \u2014 the sandbox is thrown away afterwards, so this computer stays the copy "
    "that lasts.");

// The returned reader holds the hub by reference, so the hub has to live until the load that uses
// the reader has finished.
CloudflareSandboxConfig::SecretReader readerOf(runtime::RuntimesHub& hub)
{
    return [&hub](QString name) { return hub.bridgeSecret(std::move(name)); };
}

} // namespace

// The signals are connected after every control exists, because refreshControls() touches the
// buttons, the status and the verdict label together. The closing call hides what has nothing to
// show yet.
CloudRuntimeCard::CloudRuntimeCard(runtime::RuntimesHub& hub, ui::QMEnvironment& environment, QWidget* parent)
    : QWidget(parent), m_hub(hub), m_environment(environment)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(new ui::SymbolMark(QStringLiteral("cloud"), 16, ui::QMColor::accent, 0, this));
    title->addWidget(new ui::TokenLabel(QStringLiteral("Cloud runtime"),
                                        ui::QMTypography::font(ui::QMType::sectionHeader), ui::QMColor::ink, this));
    title->addStretch(1);
    column->addLayout(title);

    auto* explanation = new ui::TokenLabel(kExplanation, ui::QMTypography::font(ui::QMType::metadata),
                                           ui::QMColor::inkSecondary, this);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    m_bridgeURL = new QLineEdit(this);
    m_bridgeURL->setPlaceholderText(QStringLiteral("Bridge URL (https://quillmar-bridge.you.workers.dev)"));
    m_bridgeURL->setAccessibleName(QStringLiteral("Bridge URL"));
    column->addWidget(m_bridgeURL);
    m_apiKey = new QLineEdit(this);
    m_apiKey->setEchoMode(QLineEdit::Password);
    m_apiKey->setPlaceholderText(QStringLiteral("Sandbox API key"));
    m_apiKey->setAccessibleName(QStringLiteral("Sandbox API key"));
    column->addWidget(m_apiKey);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_save = new CapsuleButton(QStringLiteral("Save and check"), ui::QMColor::accent, CapsuleButton::Style::prominent,
                               CapsuleButton::Size::regular, {}, this);
    row->addWidget(m_save);
    m_disconnect = new CapsuleButton(QStringLiteral("Disconnect"), ui::QMColor::danger, CapsuleButton::Style::bordered,
                                     CapsuleButton::Size::regular, {}, this);
    row->addWidget(m_disconnect);
    row->addStretch(1);
    m_statusBox = new QWidget(this);
    auto* status = new QHBoxLayout(m_statusBox);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(4);
    m_statusSymbol = new ui::SymbolMark(QStringLiteral("checkmark.circle.fill"), 12, ui::QMColor::positive, 0, m_statusBox);
    status->addWidget(m_statusSymbol);
    m_status = new ui::TokenLabel(QString(), ui::QMTypography::font(ui::QMType::metadata), ui::QMColor::positive,
                                  m_statusBox);
    m_status->setTextFormat(Qt::PlainText);
    status->addWidget(m_status);
    row->addWidget(m_statusBox);
    column->addLayout(row);

    m_verdictLabel = new ui::TokenLabel(QString(), ui::QMTypography::font(ui::QMType::metadata),
                                        ui::QMColor::inkSecondary, this);
    m_verdictLabel->setTextFormat(Qt::PlainText);
    m_verdictLabel->setWordWrap(true);
    column->addWidget(m_verdictLabel);
    column->addStretch(1);

    connect(m_bridgeURL, &QLineEdit::textChanged, this, &CloudRuntimeCard::refreshControls);
    connect(m_apiKey, &QLineEdit::textChanged, this, &CloudRuntimeCard::refreshControls);
    connect(m_save, &QAbstractButton::clicked, this, &CloudRuntimeCard::saveAndCheck);
    connect(m_disconnect, &QAbstractButton::clicked, this, &CloudRuntimeCard::disconnectBridge);
    refreshControls();
}

CloudRuntimeCard::~CloudRuntimeCard() = default;

void CloudRuntimeCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Resetting on those would throw away what the user had typed.
    if (event->spontaneous())
        return;
    reset();
    // Raising the generation makes every coroutine from an earlier visit stale, so its late result
    // cannot overwrite the card just reset.
    m_tasks.launch(QStringLiteral("runtimes: cloud bridge"), load(QPointer(this), ++m_generation));
}

void CloudRuntimeCard::reset()
{
    m_bridgeURL->clear();
    m_apiKey->clear();
    m_checking = false;
    m_verdict.reset();
    m_healthy.reset();
    m_configured = false;
    // Clearing a filled field already refreshes through textChanged, but with the old flags. This
    // last call applies the new ones.
    refreshControls();
}

// Fills in the address and finds out whether a usable pair is stored, which decides if
// "Disconnect" shows. The key is never put back into its field, so saving again means typing it
// again.
QCoro::Task<void> CloudRuntimeCard::load(QPointer<CloudRuntimeCard> card, quint64 generation)
{
    runtime::RuntimesHub& hub = card->m_hub;
    const std::optional<QString> stored = co_await hub.bridgeSecret(CloudflareSandboxConfig::kBridgeURLSecret.toString());
    if (!card || card->m_generation != generation)
        co_return;
    // What the user typed meanwhile stays.
    if (card->m_bridgeURL->text().isEmpty())
        card->m_bridgeURL->setText(stored.value_or(QString()));
    const std::optional<CloudflareSandboxConfig> config = co_await CloudflareSandboxConfig::load(readerOf(hub));
    // Checked again after the second wait, as the card can go or be shown anew during either one.
    if (!card || card->m_generation != generation)
        co_return;
    card->m_configured = config.has_value();
    card->refreshControls();
    Q_EMIT card->loaded();
}

// Trims and copies both inputs before the coroutine starts, so edits made during the check do not
// change what is stored. m_checking keeps a second check or a disconnect from starting meanwhile.
void CloudRuntimeCard::saveAndCheck()
{
    if (m_checking)
        return;
    m_checking = true;
    const QString bridgeURL = text::trimmed(m_bridgeURL->text());
    const QString apiKey = text::trimmed(m_apiKey->text());
    refreshControls();
    m_tasks.launch(QStringLiteral("runtimes: cloud bridge check"),
                   check(QPointer(this), m_generation, bridgeURL, apiKey));
}

QCoro::Task<void> CloudRuntimeCard::check(QPointer<CloudRuntimeCard> card, quint64 generation, QString bridgeURL,
                                          QString apiKey)
{
    // Taken as references before the first wait, because the two writes go on without looking at
    // the card. Both objects have to outlive the coroutine.
    runtime::RuntimesHub& hub = card->m_hub;
    const Clock& clock = card->m_environment.clock();
    co_await hub.storeBridgeSecret(std::move(bridgeURL), CloudflareSandboxConfig::kBridgeURLSecret.toString());
    co_await hub.storeBridgeSecret(std::move(apiKey), CloudflareSandboxConfig::kAPIKeySecret.toString());
    // Emptying the key field also leaves "Save and check" disabled after the check, until a key is
    // typed again.
    if (card && card->m_generation == generation)
        card->m_apiKey->clear();
    const std::optional<CloudflareSandboxConfig> config = co_await CloudflareSandboxConfig::load(readerOf(hub));
    // A stale check may leave without clearing m_checking: reset() did so when the card was shown
    // again. Clearing it here could end the busy state of a newer check.
    if (!card || card->m_generation != generation)
        co_return;
    // The stored pair gave no configuration, so there is nothing to ask. The card shows "Not
    // reachable" with the address sentence and hides "Disconnect".
    if (!config) {
        card->m_healthy = false;
        card->m_verdict = kInvalidAddress.toString();
        card->m_configured = false;
        card->m_checking = false;
        card->refreshControls();
        Q_EMIT card->checked();
        co_return;
    }
    const cloud::CloudflareSandboxClient client(*config, clock);
    const bool healthy = co_await client.health();
    if (!card || card->m_generation != generation)
        co_return;
    card->m_healthy = healthy;
    card->m_verdict = (healthy ? kConnected : kNoAnswer).toString();
    // Set even when the bridge gave no answer: the pair is stored, so the user must be able to
    // remove it.
    card->m_configured = true;
    card->m_checking = false;
    card->refreshControls();
    Q_EMIT card->checked();
}

// Shows the disconnected state at once and removes the secrets afterwards.
void CloudRuntimeCard::disconnectBridge()
{
    if (m_checking)
        return;
    // A load still waiting would otherwise set m_configured again from the pair about to be
    // removed.
    ++m_generation;
    m_bridgeURL->clear();
    m_apiKey->clear();
    m_healthy.reset();
    m_verdict = kDisconnected.toString();
    m_configured = false;
    refreshControls();
    m_tasks.launch(QStringLiteral("runtimes: cloud bridge disconnect"), removePair(QPointer(this), m_hub));
}

// Takes the hub as its own parameter, so both secrets are removed even if the card goes after the
// first. Only the closing signal needs the card.
QCoro::Task<void> CloudRuntimeCard::removePair(QPointer<CloudRuntimeCard> card, runtime::RuntimesHub& hub)
{
    co_await hub.removeBridgeSecret(CloudflareSandboxConfig::kBridgeURLSecret.toString());
    co_await hub.removeBridgeSecret(CloudflareSandboxConfig::kAPIKeySecret.toString());
    if (card)
        Q_EMIT card->disconnected();
}

// The one place that derives the controls from the members, run on each edit and after each change
// of state. It can be called at any time once the constructor has built the widgets.
void CloudRuntimeCard::refreshControls()
{
    // Blanks do not count as input: an address with a key of two spaces leaves the button
    // disabled.
    const bool filled = !text::trimmedSpacesAndTabs(m_bridgeURL->text()).isEmpty()
                        && !text::trimmedSpacesAndTabs(m_apiKey->text()).isEmpty();
    m_save->setTitle(m_checking ? QStringLiteral("Checking\u2026") : QStringLiteral("Save and check"));
    m_save->setEnabled(!m_checking && filled);
    m_disconnect->setVisible(m_configured);
    m_disconnect->setEnabled(!m_checking);
    // An empty m_healthy means that no check has finished, which differs from false. The badge is
    // then hidden and its old text does not matter.
    m_statusBox->setVisible(m_healthy.has_value());
    if (m_healthy) {
        const ui::QMColorToken& colour = *m_healthy ? ui::QMColor::positive : ui::QMColor::negative;
        m_statusSymbol->setSymbol(*m_healthy ? QStringLiteral("checkmark.circle.fill")
                                             : QStringLiteral("exclamationmark.triangle.fill"),
                                  [colour] { return colour; });
        m_status->setText(*m_healthy ? QStringLiteral("Reachable") : QStringLiteral("Not reachable"));
        static_cast<ui::TokenLabel*>(m_status)->setColour(colour);
    }
    // Independent of the badge: after a disconnect the sentence shows while the badge is hidden.
    m_verdictLabel->setVisible(m_verdict.has_value());
    m_verdictLabel->setText(m_verdict.value_or(QString()));
}

} // namespace quillmar::runtimeviews

#include "moc_CloudRuntimeCard.cpp"
