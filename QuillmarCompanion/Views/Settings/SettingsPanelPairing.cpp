// The Pairing and Paired devices cards of the Settings panel: the pairing code and its QR
// picture, the devices with their state and their removal.

#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"

#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarUI/Components/DestructiveConfirmation.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMDateText.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace quillmar::settingsviews {

using namespace panelparts;

// The hub's payload decides between two forms: the QR picture with the text to paste, or a
// one-line placeholder. The pairing button follows in both. m_copied also feeds into the drawing,
// so both copyToPasteboard and its timer call this again.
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
        // The picture carries the URL when the hub has one and the JSON otherwise, while the text
        // box beside it shows the JSON in either case. No image may come back, and then an empty
        // backing fills the slot.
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
            // The same size as the framed picture: 190 for the image plus a margin of 8 on either
            // side makes 206. Changing the image size or the margins means changing this too, or
            // the text beside it shifts between the two forms.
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
        // Both the text and the symbol depend on m_copied, which is true only for the short time
        // after a copy.
        auto* copy = new TextButton(m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy pairing code"),
                                    ui::QMColor::accent, bodyFont(), true,
                                    m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
        copy->setObjectName(QStringLiteral("copy"));
        connect(copy, &QAbstractButton::clicked, this, [this] {
            // Asks the hub again at the press, so the code copied is the current one even if it
            // changed after this draw. If there is none any more, the clipboard stays as it was.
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
    // Starting and refreshing are the same call to startPairing; only the wording depends on
    // whether a code is showing.
    auto* pair = new TextButton(json ? QStringLiteral("Refresh pairing code") : QStringLiteral("Pair a device"),
                                ui::QMColor::accent, bodyFont(), true, QStringLiteral("qrcode.viewfinder"));
    pair->setObjectName(QStringLiteral("pair"));
    connect(pair, &QAbstractButton::clicked, this, [this] {
        ui::QMHaptics::play(m_deps.environment, ui::QMHaptics::Semantic::switchEvent);
        // The hub is passed as a parameter and not captured, so the coroutine's frame shares
        // ownership of it. It stays valid across the co_await even if the panel is gone by then.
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
                // Tested again here because the button reflects an earlier draw, and the
                // listener's stop may no longer be on offer when it is pressed.
                if (hub->hasStopQUICListener())
                    co_await hub->stopQUICListener();
            }(m_hub));
        });
        stack->addWidget(stop, 0, Qt::AlignLeft);
    }
    m_pairing->setContent(body);
}

// Serves the pairing code here and the supervisor's pairing blob on the Application card. It sets
// the copied state, redraws the Pairing card at once to show it, and leaves a timer to take it
// back.
void SettingsPanelView::copyToPasteboard(const QString& text)
{
    QApplication::clipboard()->setText(text);
    ui::QMHaptics::play(m_deps.environment, ui::QMHaptics::Semantic::success);
    m_copied = true;
    ++m_copyResets;
    drawPairing();
    // Each copy's reset runs 2 s after it: the first one's ends the flash.
    QTimer::singleShot(kCopiedMilliseconds, this, [this] {
        // Counted down before the early return, so the number matches the timers still pending on
        // both paths. With copies at 0 s and 1 s, the timer at 2 s clears the flag and redraws
        // with one reset left; the one at 3 s brings the count to zero, finds the flag already
        // cleared and stops there.
        --m_copyResets;
        if (!m_copied)
            return;
        m_copied = false;
        drawPairing();
    });
}

// Rebuilds the list from the hub's current devices. With no devices the card is hidden, though its
// content is still replaced, so no old rows remain behind it.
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
        // Dividers go between rows only: three devices get two, a single one gets none.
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
        // A device without a name appears as "Device", and the button's accessible name uses the
        // same word. Within this loop the local string hides the member function shownName.
        const QString shownName = device.name.isEmpty() ? QStringLiteral("Device") : device.name;
        auto* name = label(shownName, bodyFont(), ui::QMColor::ink);
        name->setObjectName(QStringLiteral("name"));
        nameLine->addWidget(name);
        auto* state = row(4);
        state->addWidget(new ColourDot(device.isConnected ? ui::QMColor::positive : ui::QMColor::idle, 7), 0, Qt::AlignVCenter);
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
        // Captures a copy of the row, because the list it comes from ends with this function while
        // the button lives on.
        connect(remove, &QAbstractButton::clicked, this, [this, device] { confirmUnpair(device); });
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        stack->addWidget(line);
    }
    m_devices->setContent(body);
}

// Asks before revoking a device. The row travels inside the finished handler, so no member has to
// be cleared on cancel, unlike the worker kept by askForget.
void SettingsPanelView::confirmUnpair(const PairedDeviceRow& device)
{
    // Also turns the request away while the dialog for forgetting a worker is open, since both use
    // m_dialog.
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
        // Cleared before the answer is looked at, so cancelling also frees the panel for the next
        // dialog.
        m_dialog = nullptr;
        if (dialog->clickedButton() != confirm)
            return;
        // Only the id goes into the task, copied into its frame together with a share in the hub,
        // so neither the panel nor the dialog has to outlive the call.
        keep([](std::shared_ptr<SettingsHub> hub, DeviceID id) -> QCoro::Task<void> {
            co_await hub->unpair(id);
        }(m_hub, device.id));
    });
    m_dialog = confirmation.dialog;
    confirmation.dialog->open();
}

} // namespace quillmar::settingsviews
