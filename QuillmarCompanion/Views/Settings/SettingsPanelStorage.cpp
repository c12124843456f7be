// The Data & Storage card of the Settings panel: what is stored and how large, and the clearing
// of each kind after its confirmation.

#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"

#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Settings/StoredSettings.h"

#include "QuillmarUI/Components/DestructiveConfirmation.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace quillmar::settingsviews {

using namespace panelparts;

// Writes a count with its noun, adding a plain "s" unless the count is exactly one: 1 gives "1
// event", 0 gives "0 events". A count not yet known reads as zero. The noun must be one that takes
// a simple "s".
QString SettingsPanelView::countDetail(std::optional<std::int64_t> count, const QString& noun)
{
    const std::int64_t n = count.value_or(0);
    return QString::number(n) + u' ' + noun + (count && n == 1 ? QString() : QStringLiteral("s"));
}

// Builds the card's whole content anew from the members and stored settings: the figures, the
// reclamation settings, then the clearing rows. Nothing is updated in place, so a change to
// m_counts, m_tagLogBytes or m_clearing shows only after another call.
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
    // Until the counts have been read, default ones stand in so that the tiles can still be drawn.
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
            // The write waits for the next turn of the event loop, so whatever it sets off runs
            // after the switch's signal has returned. Using the view as the timer's context drops
            // the write if the view is destroyed first.
            QTimer::singleShot(0, this, [this, on] {
                StoredSettings::setBool(m_deps.defaults, SettingsKeys::workspaceReclamation, on);
            });
        }));
    // The grace period is offered only when reclamation was on at the time of drawing.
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
            // Records whether the stored value is among the choices. If 45 is stored and is not
            // one of them, "45 days" is put in at the top of the list.
            offered = offered || days == stored;
        }
        // A value written elsewhere is shown as it is (the sweep reads it on its own terms) and
        // is replaced only when the user picks one of the five.
        if (!offered)
            picker->insertItem(0, QString::number(stored) + u" days", stored);
        // findData always has a match here, since the stored value is either one of the choices or
        // was just inserted.
        picker->setCurrentIndex(picker->findData(stored));
        // activated fires only on a choice made by the user, so the setCurrentIndex call above
        // does not write the setting back.
        connect(picker, &QComboBox::activated, this, [this, picker](int index) {
            // The number is read now and carried by value, so the deferred write does not need the
            // picker, which may be gone by then.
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

    // Adds one clearing row to the card. It captures by reference, which holds only because it is
    // called within this function; the click handler outlives the function and so copies the
    // action instead.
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
        // A click only asks for confirmation; the clearing itself starts from the dialog's answer.
        connect(button, &QAbstractButton::clicked, this, [this, action] { confirmClear(action); });
        stack->addWidget(button);
    };
    // Passes a count on only when the counts have really been read, so countDetail can tell an
    // unknown figure from a stored one.
    const auto count = [this](std::int64_t value) {
        return m_counts ? std::optional<std::int64_t>(value) : std::nullopt;
    };
    clearRow(ClearAction::timeline, QStringLiteral("clock.arrow.circlepath"), false,
             countDetail(count(counts.events), QStringLiteral("event")) + u" in the timeline");
    clearRow(ClearAction::approvals, QStringLiteral("checkmark.shield"), false,
             countDetail(count(counts.approvalDecisions), QStringLiteral("recorded decision")));
    clearRow(ClearAction::tagLog, QStringLiteral("doc.text"), false, byteText(m_tagLogBytes) + u" on disk");
    stack->addWidget(divider());
    // The row that clears everything is the one drawn in the danger colour, set apart by its own
    // divider.
    clearRow(ClearAction::all, QStringLiteral("trash"), true,
             QStringLiteral("Timeline, approvals, workers, tasks, and the Tag log"));
    m_storage->setContent(body);
}

// Asks before clearing. The dialog does not block: this returns once it is open, and performClear
// runs later from its finished signal if the confirm button was clicked.
void SettingsPanelView::confirmClear(ClearAction action)
{
    // Refused while a dialog is open or a clear is running, so confirmations cannot pile up.
    if (m_dialog || m_clearing)
        return;
    const ui::DestructiveConfirmation confirmation =
        ui::makeDestructiveConfirmation(this, title(action), confirmationMessage(action), title(action));
    confirmation.dialog->setObjectName(QStringLiteral("clearDialog"));
    QPushButton* confirm = confirmation.confirm;
    connect(confirmation.dialog, &QMessageBox::finished, this, [this, dialog = confirmation.dialog, confirm, action] {
        // Released before the action runs, and on every outcome, so that a cancelled dialog does
        // not block the next one.
        m_dialog = nullptr;
        // finished arrives however the dialog ends, Escape included, so the clicked button
        // decides. Anything but the confirm button leaves the data alone.
        if (dialog->clickedButton() == confirm)
            performClear(action);
    });
    m_dialog = confirmation.dialog;
    confirmation.dialog->open();
}

// Carries out a confirmed clear and then has the figures read again. The tag log is handled
// directly; the other kinds go through a coroutine that awaits the hub, with m_clearing set
// meanwhile.
void SettingsPanelView::performClear(ClearAction action)
{
    // Clearing the log awaits nothing, so it neither sets m_clearing nor is held back by it.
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
    // Drawn with the flag already set, which disables the clearing rows for as long as the work
    // lasts.
    drawStorage();
    // As no captures are used, the view pointer, hub and action live in the coroutine's frame and
    // stay valid after this method returns. The hub is held by a shared pointer, so the clear can
    // finish even if the view goes away.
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
        // Not reached, because the tag log returned earlier; it is listed so that the switch names
        // each action.
        case ClearAction::tagLog:
            break;
        }
        // The wait may have outlived the view, in which case there is no flag to reset and no card
        // to refresh.
        if (!self)
            co_return;
        // Reset before the figures are read again, so that a redraw following the refresh enables
        // the rows.
        self->m_clearing = false;
        co_await self->refreshStorage(self);
    }(QPointer(this), m_hub, action));
}

} // namespace quillmar::settingsviews
