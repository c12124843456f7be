#include "QuillmarCompanion/Views/Runtimes/CorrandelTerminalSheet.h"

#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <variant>

namespace quillmar::runtimeviews {

namespace {

const QString kVisibleOnly = QStringLiteral("The visible screen only. History lives in the session, not here.");
const QString kTruncated =
    QStringLiteral("The host dropped older rows to fit \u2014 this is the visible screen, not the history.");

} // namespace

CorrandelTerminalSheet::CorrandelTerminalSheet(runtime::RuntimesHub& hub, ui::QMEnvironment& environment,
                                               VerifiedRuntimeHost host, corrandel::HostSurfaceRow row,
                                               QWidget* parent)
    : QDialog(parent), m_hub(hub), m_environment(environment), m_host(std::move(host)), m_row(std::move(row))
{
    setWindowTitle(plainLine(m_row.subject.name));
    setFixedSize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(plainTextLabel(plainLine(m_row.subject.name), ui::QMType::sectionHeader, ui::QMColor::ink, this));
    auto* caption = new ui::ElidedLabel(
        plainLine(m_row.subject.runtime + u" \u00B7 " + m_host.manifest.host + u" \u00B7 " + paneID()),
        ui::QMTypography::font(ui::QMType::metadata), [] { return ui::QMColor::inkSecondary; }, this);
    caption->setElideMode(Qt::ElideMiddle);
    m_caption = caption;
    titles->addWidget(caption);
    header->addLayout(titles, 1);
    m_follow = new QCheckBox(QStringLiteral("Follow"), this);
    m_follow->setChecked(true);
    header->addWidget(m_follow, 0, Qt::AlignTop);
    m_done = new CapsuleButton(QStringLiteral("Done"), ui::QMColor::accent, CapsuleButton::Style::bordered,
                               CapsuleButton::Size::small, {}, this);
    header->addWidget(m_done, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(new ui::HairlineRule(Qt::Horizontal, this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAccessibleName(QStringLiteral("Pane screen"));
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_screen = new QWidget(scroll);
    m_screenColumn = new QVBoxLayout(m_screen);
    m_screenColumn->setContentsMargins(0, 0, 0, 0);
    m_screenColumn->setSpacing(0);
    m_screenColumn->addStretch(1);
    scroll->setWidget(m_screen);
    column->addWidget(scroll, 1);
    column->addWidget(new ui::HairlineRule(Qt::Horizontal, this));

    auto* sendRow = new QHBoxLayout;
    sendRow->setSpacing(8);
    m_draft = new QLineEdit(this);
    m_draft->setPlaceholderText(QStringLiteral("Send a line to this pane\u2026"));
    m_draft->setAccessibleName(QStringLiteral("Line to send"));
    m_draft->setFont(ui::QMTypography::font(ui::QMType::diffCode));
    sendRow->addWidget(m_draft, 1);
    m_send = new CapsuleButton(QStringLiteral("Send"), ui::QMColor::accent, CapsuleButton::Style::bordered,
                               CapsuleButton::Size::small, QStringLiteral("return"), this);
    m_send->setToolTip(QStringLiteral("Types this line into the pane and presses Return. Sent once \u2014 never retried."));
    sendRow->addWidget(m_send);
    column->addLayout(sendRow);
    m_sendErrorLabel = plainTextLabel(QString(), ui::QMType::metadata, ui::QMColor::danger, this);
    m_sendErrorLabel->setWordWrap(true);
    column->addWidget(m_sendErrorLabel);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    m_note = plainTextLabel(kVisibleOnly, ui::QMType::metadata, ui::QMColor::inkTertiary(), this);
    m_note->setWordWrap(true);
    footer->addWidget(m_note, 1);
    footer->addSpacing(8);
    m_changed = plainTextLabel(QString(), ui::QMType::metadata, ui::QMColor::inkTertiary(), this);
    footer->addWidget(m_changed);
    m_refresh = new CapsuleButton(QStringLiteral("Refresh"), ui::QMColor::accent, CapsuleButton::Style::bordered,
                                  CapsuleButton::Size::small, QStringLiteral("arrow.clockwise"), this);
    m_refresh->setAccessibleName(QStringLiteral("Refresh the screen"));
    footer->addWidget(m_refresh);
    column->addLayout(footer);

    m_followTimer.setSingleShot(true);
    m_followTimer.setInterval(kFollowInterval);
    connect(&m_followTimer, &QTimer::timeout, this, &CorrandelTerminalSheet::followTick);
    connect(m_follow, &QCheckBox::toggled, this, &CorrandelTerminalSheet::setFollowing);
    connect(m_done, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_refresh, &QAbstractButton::clicked, this, &CorrandelTerminalSheet::load);
    connect(m_send, &QAbstractButton::clicked, this, &CorrandelTerminalSheet::send);
    connect(m_draft, &QLineEdit::returnPressed, this, &CorrandelTerminalSheet::send);
    connect(m_draft, &QLineEdit::textChanged, this, &CorrandelTerminalSheet::refreshSendControls);

    redraw();
    refreshSendControls();
    // The opening read at once; the follow loop's first read 2 s from now.
    load();
    m_followTimer.start();
}

CorrandelTerminalSheet::~CorrandelTerminalSheet() = default;

QString CorrandelTerminalSheet::changedAgo(Date since, Date now)
{
    const double elapsed = std::trunc(now.secondsSince(since));
    if (elapsed < 2)
        return QStringLiteral("just now");
    const auto seconds = static_cast<qint64>(elapsed);
    if (seconds < 60)
        return QString::number(seconds) + u"s ago";
    return QString::number(seconds / 60) + u"m ago";
}

QString CorrandelTerminalSheet::paneID() const
{
    return m_row.state.paneID().value_or(QString());
}

void CorrandelTerminalSheet::load()
{
    startLoad(std::nullopt);
}

void CorrandelTerminalSheet::followTick()
{
    if (!m_following || m_closed)
        return;
    startLoad(m_followRun);
}

void CorrandelTerminalSheet::startLoad(std::optional<quint64> followRun)
{
    if (paneID().isEmpty()) {
        m_error = u"This worker has no terminal surface on " + m_host.manifest.host + u'.';
        redraw();
        if (followRun && *followRun == m_followRun && m_following && !m_closed)
            m_followTimer.start();
        Q_EMIT loadEnded();
        return;
    }
    m_busy = true;
    redraw();
    m_tasks.launch(QStringLiteral("runtimes: pane screen read"), runLoad(QPointer(this), followRun));
}

QCoro::Task<void> CorrandelTerminalSheet::runLoad(QPointer<CorrandelTerminalSheet> sheet,
                                                  std::optional<quint64> followRun)
{
    runtime::RuntimesHub& hub = sheet->m_hub;
    runtime::CorrandelAnswer<corrandel::CorrandelPaneText> answer =
        co_await hub.readHostPane(sheet->m_host, sheet->paneID());
    if (!sheet || sheet->m_closed)
        co_return;
    if (auto* screen = std::get_if<corrandel::CorrandelPaneText>(&answer)) {
        // Only the text counts as a change: a new revision of the same screen is no change.
        if (!sheet->m_text || sheet->m_text->text != screen->text)
            sheet->m_lastChange = sheet->m_environment.clock().now();
        sheet->m_text = std::move(*screen);
        sheet->m_error.reset();
        sheet->m_busy = false;
        if (followRun && *followRun == sheet->m_followRun && sheet->m_following)
            sheet->m_followTimer.start();
    } else {
        sheet->m_error = std::get<QString>(answer);
        sheet->setFollowing(false);
        sheet->m_busy = false;
    }
    sheet->redraw();
    Q_EMIT sheet->loadEnded();
}

void CorrandelTerminalSheet::setFollowing(bool following)
{
    const bool changed = following != m_following;
    m_following = following;
    if (m_follow->isChecked() != following) {
        const QSignalBlocker quiet(m_follow);
        m_follow->setChecked(following);
    }
    if (!changed)
        return;
    // The loop starts over: the run in progress arms nothing, the next read comes in 2 s.
    ++m_followRun;
    m_followTimer.stop();
    if (m_following && !m_closed)
        m_followTimer.start();
}

void CorrandelTerminalSheet::send()
{
    const QString line = m_draft->text().trimmed();
    if (line.isEmpty() || m_sending)
        return;
    // One line: a break or a control character inside it is refused here, before the host.
    if (!runtime::corrandelsurfaces::isSendableLine(line)) {
        m_sendError = runtime::corrandelsurfaces::kLineRefused;
        refreshSendControls();
        return;
    }
    m_sending = true;
    m_sendError.reset();
    refreshSendControls();
    m_tasks.launch(QStringLiteral("runtimes: pane line"), runSend(QPointer(this), line));
}

QCoro::Task<void> CorrandelTerminalSheet::runSend(QPointer<CorrandelTerminalSheet> sheet, QString line)
{
    runtime::RuntimesHub& hub = sheet->m_hub;
    const std::optional<QString> failure =
        co_await hub.sendPaneLine(std::move(line), sheet->paneID(), runtime::CorrandelSurfaceTarget::onHost(sheet->m_host));
    if (!sheet)
        co_return;
    if (failure) {
        sheet->m_sendError = *failure;
        sheet->m_sending = false;
        sheet->refreshSendControls();
        Q_EMIT sheet->sendEnded();
        co_return;
    }
    sheet->m_draft->clear();
    if (!sheet->paneID().isEmpty() && !sheet->m_closed) {
        sheet->m_busy = true;
        sheet->redraw();
        co_await runLoad(sheet, std::nullopt);
        if (!sheet)
            co_return;
    }
    sheet->m_sending = false;
    sheet->refreshSendControls();
    Q_EMIT sheet->sendEnded();
}

void CorrandelTerminalSheet::done(int result)
{
    // Closing ends the follow loop and every read still to come.
    m_closed = true;
    m_followTimer.stop();
    QDialog::done(result);
}

void CorrandelTerminalSheet::redraw()
{
    for (QLabel* label : std::as_const(m_screenLabels)) {
        m_screenColumn->removeWidget(label);
        label->deleteLater();
    }
    m_screenLabels.clear();
    const auto add = [this](QLabel* label) {
        m_screenColumn->insertWidget(m_screenColumn->count() - 1, label);
        m_screenLabels.append(label);
    };
    if (m_error) {
        auto* error = plainTextLabel(plainLine(*m_error), ui::QMType::metadata, ui::QMColor::danger, m_screen);
        error->setWordWrap(true);
        add(error);
    } else if (m_text && !m_text->lines().isEmpty()) {
        const QFont mono = ui::QMTypography::font(ui::QMType::diffCode);
        for (const QString& line : m_text->lines()) {
            // Terminal output: control characters as marks, never markup; an empty row keeps its height.
            auto* row = plainTextLabel(line.isEmpty() ? QStringLiteral(" ") : text::withVisibleMarks(line),
                                   ui::QMType::diffCode, ui::QMColor::ink, m_screen);
            row->setFont(mono);
            row->setTextInteractionFlags(Qt::TextSelectableByMouse);
            add(row);
        }
    } else if (m_text) {
        add(plainTextLabel(QStringLiteral("The pane is showing nothing."), ui::QMType::metadata, ui::QMColor::inkTertiary(),
                       m_screen));
    } else {
        add(plainTextLabel(QStringLiteral("Reading\u2026"), ui::QMType::metadata, ui::QMColor::inkTertiary(), m_screen));
    }
    m_note->setText(m_text && m_text->truncated ? kTruncated : kVisibleOnly);
    m_changed->setVisible(m_lastChange.has_value());
    if (m_lastChange)
        m_changed->setText(u"changed " + changedAgo(*m_lastChange, m_environment.clock().now()));
    m_refresh->setBusy(m_busy);
    m_refresh->setEnabled(!m_busy);
}

void CorrandelTerminalSheet::refreshSendControls()
{
    m_draft->setEnabled(!m_sending);
    m_send->setBusy(m_sending);
    m_send->setEnabled(!m_sending && !text::trimmedSpacesAndTabs(m_draft->text()).isEmpty());
    m_sendErrorLabel->setVisible(m_sendError.has_value());
    m_sendErrorLabel->setText(plainLine(m_sendError.value_or(QString())));
}

QStringList CorrandelTerminalSheet::screenTexts() const
{
    QStringList texts;
    for (const QLabel* label : m_screenLabels)
        texts.append(label->text());
    return texts;
}

} // namespace quillmar::runtimeviews

#include "moc_CorrandelTerminalSheet.cpp"
