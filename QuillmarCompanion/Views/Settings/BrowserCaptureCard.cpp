/*
 * Shows and controls browser capture on one card. The constructor builds the widgets once;
 * afterwards refresh() redraws them from the switch, reveal, copy and token members, so code that
 * changes one of these must call it. Work that needs the hub runs in coroutines kept by m_keep.
 * After a wait these check that the card still exists, then store the result, refresh and emit
 * changed(). Without a hub the card still draws itself and stores the switch, but gets no token.
 */
#include "QuillmarCompanion/Views/Settings/BrowserCaptureCard.h"

#include "QuillmarCompanion/Views/Settings/SettingsHub.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Foundation/UserDefaults.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quillmar::settingsviews {

namespace capture_parts = panelparts;

namespace {

// The mask has a fixed length, so it tells neither how long the token is nor whether there is one.
const QString kBullets = QString(16, QChar(0x2022));
// The switch the runtime's start-up reads, and the port the capture server bound last.
const QString kEnabledKey = u"companion.captureIngressEnabled"_s;
const QString kPortKey = u"companion.captureIngressPort"_s;

} // namespace

// The first state comes from the stored setting, off if none is stored, and not from the hub. The
// defaults are kept by reference and must outlive the card.
BrowserCaptureCard::BrowserCaptureCard(runtime::SettingsHub* hub, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_hub(hub), m_defaults(defaults),
      m_enabled(defaults.boolValue(kEnabledKey, false))
{
    setObjectName(u"browserCaptureCard"_s);
    QVBoxLayout* stack = capture_parts::column(this, 16);
    QWidget* toggle = capture_parts::toggleRow(u"captureSwitch"_s, u"Accept captures from the Quillmar browser extension"_s,
                                       u"A page you capture becomes a case with a goal. Nothing runs until you ask it to."_s,
                                       m_enabled, true, [this](bool on) { setCaptureEnabled(on); });
    // The row helper returns a plain widget, so the switch is looked up by type; refresh() allows
    // for a null result.
    m_switch = toggle->findChild<SwitchToggle*>();
    stack->addWidget(toggle);

    // Everything below the switch sits in one container, so refresh() can hide it all with a
    // single call.
    m_details = new QWidget;
    QVBoxLayout* details = capture_parts::column(m_details, 16);
    details->addWidget(capture_parts::divider());
    QHBoxLayout* endpoint = capture_parts::row(8);
    endpoint->addWidget(capture_parts::label(u"Endpoint"_s, capture_parts::captionFont(), ui::QMColor::inkTertiary()));
    m_endpoint = capture_parts::label(QString(), capture_parts::roleFont(ui::QMType::metadata, QFont::DemiBold), ui::QMColor::ink);
    m_endpoint->setObjectName(u"endpoint"_s);
    m_endpoint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    endpoint->addWidget(m_endpoint);
    endpoint->addStretch(1);
    details->addLayout(endpoint);

    QVBoxLayout* tokenBlock = capture_parts::column(nullptr, 4);
    QHBoxLayout* tokenRow = capture_parts::row(8);
    tokenRow->addWidget(capture_parts::label(u"Token"_s, capture_parts::captionFont(), ui::QMColor::inkTertiary()));
    m_tokenText = capture_parts::label(kBullets, capture_parts::roleFont(ui::QMType::metadata, QFont::DemiBold), ui::QMColor::inkTertiary());
    m_tokenText->setObjectName(u"token"_s);
    tokenRow->addWidget(m_tokenText, 1);
    tokenBlock->addLayout(tokenRow);
    QHBoxLayout* buttons = capture_parts::row(8);
    m_reveal = new TextButton(u"Show token"_s, ui::QMColor::accent, capture_parts::captionFont());
    m_reveal->setObjectName(u"reveal"_s);
    connect(m_reveal, &QAbstractButton::clicked, this, &BrowserCaptureCard::toggleRevealed);
    m_copy = new TextButton(u"Copy"_s, ui::QMColor::accent, capture_parts::captionFont());
    m_copy->setObjectName(u"copy"_s);
    connect(m_copy, &QAbstractButton::clicked, this, &BrowserCaptureCard::copy);
    m_rotate = new TextButton(u"Rotate"_s, ui::QMColor::accent, capture_parts::captionFont());
    m_rotate->setObjectName(u"rotate"_s);
    connect(m_rotate, &QAbstractButton::clicked, this, &BrowserCaptureCard::rotate);
    buttons->addWidget(m_reveal);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_rotate);
    buttons->addStretch(1);
    tokenBlock->addLayout(buttons);
    tokenBlock->addWidget(capture_parts::label(u"Paste the endpoint and token into the extension's options page."_s,
                                       capture_parts::captionFont(), ui::QMColor::inkSecondary, true));
    details->addLayout(tokenBlock);
    stack->addWidget(m_details);

    // A change reported by the hub redraws the card, and the endpoint is then worked out again
    // from the port the hub gives.
    if (m_hub)
        connect(m_hub, &runtime::SettingsHub::browserCaptureChanged, this, &BrowserCaptureCard::refresh);
    // Must come after the widgets are built, since refresh() uses them without null checks. It
    // also fills the endpoint label, which was created empty.
    refresh();
}

BrowserCaptureCard::~BrowserCaptureCard() = default;

// A stored value is used only if it is a valid port, and 0 stands for nothing stored. With no
// bound port, 9001 gives 9001, while 0 or 70000 gives 8765.
quint16 BrowserCaptureCard::displayedPort(std::optional<quint16> bound, qint64 stored)
{
    if (bound)
        return *bound;
    if (stored > 0 && stored <= 65535)
        return static_cast<quint16>(stored);
    return kFallbackPort;
}

QString BrowserCaptureCard::endpointText() const
{
    // m_hub turns null when the hub is destroyed, and the endpoint then rests on the stored port.
    const std::optional<quint16> bound = m_hub ? m_hub->captureIngressPort() : std::nullopt;
    const qint64 stored = m_defaults.intValue(kPortKey, 0);
    return u"http://127.0.0.1:"_s + QString::number(displayedPort(bound, stored));
}

void BrowserCaptureCard::refresh()
{
    // Brings the switch in line when the state was changed by a call to setCaptureEnabled() and
    // not by a click. The blocker keeps this correction from being signalled as a new toggle.
    if (m_switch && m_switch->isChecked() != m_enabled) {
        const QSignalBlocker quiet(m_switch);
        m_switch->setChecked(m_enabled);
    }
    m_details->setVisible(m_enabled);
    m_endpoint->setText(endpointText());
    // Both are needed: with no token yet, a revealed row keeps its bullets and shows the text once
    // one arrives.
    const bool shown = m_revealed && m_token;
    m_tokenText->setText(shown ? *m_token : kBullets);
    m_tokenText->setColour(shown ? ui::QMColor::ink : ui::QMColor::inkTertiary());
    m_tokenText->setTextInteractionFlags(shown ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    m_reveal->setLabel(m_revealed ? u"Hide"_s : u"Show token"_s, QString());
    m_copy->setLabel(m_copied ? u"Copied"_s : u"Copy"_s, QString());
    m_copy->setEnabled(m_token.has_value());
    // Showing or hiding the details changes the size the card wants, so the surrounding layout is
    // told to ask again.
    updateGeometry();
}

// The token is fetched on each show while capture is on. If it is switched on later, switchTo()
// fetches it instead.
void BrowserCaptureCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_enabled)
        m_keep(readStoredToken());
}

QCoro::Task<void> BrowserCaptureCard::readStoredToken()
{
    // The card can be deleted while the coroutine waits, so members are touched again only after
    // self has been checked. The hub is copied into a local pointer because m_hub goes away with
    // the card. The other two coroutines follow the same pattern.
    const QPointer<BrowserCaptureCard> self(this);
    const QPointer<runtime::SettingsHub> hub = m_hub;
    if (!hub)
        co_return;
    const std::optional<QString> token = co_await hub->storedCaptureToken();
    if (!self)
        co_return;
    m_token = token;
    refresh();
    Q_EMIT changed();
}

void BrowserCaptureCard::setCaptureEnabled(bool enabled)
{
    // Stops a repeated call with the same state from writing the setting and starting another
    // switch.
    if (enabled == m_enabled)
        return;
    // The new state is stored and drawn at once, without waiting for the hub, whose part follows
    // in switchTo().
    m_enabled = enabled;
    m_defaults.setBool(kEnabledKey, enabled);
    refresh();
    m_keep(switchTo(enabled));
}

QCoro::Task<void> BrowserCaptureCard::switchTo(bool enabled)
{
    const QPointer<BrowserCaptureCard> self(this);
    const QPointer<runtime::SettingsHub> hub = m_hub;
    if (!hub)
        co_return;
    // A token exists before the server starts.
    if (enabled) {
        const std::optional<QString> token = co_await hub->ensureCaptureToken();
        if (!self)
            co_return;
        m_token = token;
        refresh();
    }
    // The hub is tested again because it may have been destroyed during the token wait above.
    if (hub)
        co_await hub->setBrowserCaptureEnabled(enabled);
    if (!self)
        co_return;
    // The hub may report a different port after the switch, so the endpoint is drawn again.
    refresh();
    Q_EMIT changed();
}

void BrowserCaptureCard::toggleRevealed()
{
    m_revealed = !m_revealed;
    refresh();
}

void BrowserCaptureCard::copy()
{
    // The button is disabled without a token, but this method is public and can be called
    // directly.
    if (!m_token)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*m_token);
    // "Copied" stays on the button until rotateToken() clears it.
    m_copied = true;
    refresh();
}

void BrowserCaptureCard::rotate()
{
    m_keep(rotateToken());
}

QCoro::Task<void> BrowserCaptureCard::rotateToken()
{
    const QPointer<BrowserCaptureCard> self(this);
    const QPointer<runtime::SettingsHub> hub = m_hub;
    if (!hub)
        co_return;
    const std::optional<QString> token = co_await hub->rotateCaptureToken();
    if (!self)
        co_return;
    m_token = token;
    // Both flags described the old token: the new one starts out hidden, and "Copied" would no
    // longer be true of it.
    m_revealed = false;
    m_copied = false;
    refresh();
    Q_EMIT changed();
}

} // namespace quillmar::settingsviews

#include "moc_BrowserCaptureCard.cpp"
