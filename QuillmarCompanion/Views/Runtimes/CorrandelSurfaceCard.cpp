/*
 * Builds the card's widgets once and then redraws its status area from four pieces of state: the
 * report, the error, the busy flag and the target. Reads and closes run as coroutines launched on
 * the card's task holder. They write their outcome into that state, redraw and emit a signal, and
 * they stop silently if the card was destroyed while they waited. A close goes from the orphan's
 * button through a confirmation to a check against the current report, then to the hub, and ends
 * by starting a fresh read.
 */
#include "QuillmarCompanion/Views/Runtimes/CorrandelSurfaceCard.h"

#include "QuillmarCompanion/Views/Runtimes/CorrandelTerminalSheet.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"

#include "QuillmarUI/Components/DestructiveConfirmation.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <variant>

namespace quillmar::runtimeviews {

namespace {

using runtime::CorrandelSurfaceTarget;

const QString kReadPrompt = QStringLiteral("Read this machine's terminal surface to see which workers have one.");

// One line for paths and pane ids in the code font. A line too long for its space is cut in the
// middle, so the start of a path and its last folder both stay readable.
ui::ElidedLabel* monospacedLine(const QString& text, QWidget* parent)
{
    auto* label = new ui::ElidedLabel(text, ui::QMTypography::font(ui::QMType::diffCode),
                                      [] { return ui::QMColor::inkTertiary(); }, parent);
    label->setElideMode(Qt::ElideMiddle);
    return label;
}

// Forms the plural by adding "s", so it suits only nouns that take one: 1 with "pane" gives "1
// pane", 3 with "other pane" gives "3 other panes". The noun is the singular, and 0 takes the
// plural.
QString counted(qsizetype count, const QString& noun)
{
    return QString::number(count) + u' ' + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

struct StateLook {
    ui::QMColorToken dot;
    ui::QMColorToken label;
};

// Picks colours by the position of the alternative held in the state's variant, not by its type.
// Reordering the alternatives in CorrandelSurfaceState would still compile and silently swap the
// colours, so the cases have to change along with it. An index from 3 up, or a valueless variant,
// gets the idle look.
StateLook lookOf(const corrandel::CorrandelSurfaceState& state)
{
    switch (state.value.index()) {
    case 0:
        return {ui::QMColor::positive, ui::QMColor::inkSecondary};
    case 1:
        return {ui::QMColor::attention, ui::QMColor::attention};
    case 2:
        return {ui::QMColor::mutedFaint, ui::QMColor::inkTertiary()};
    default:
        return {ui::QMColor::idle, ui::QMColor::inkTertiary()};
    }
}

} // namespace

namespace surfacetarget {

// A target without a host stands for this computer; the other functions here branch on the same
// test. The host name is returned raw, so callers pass it through plainLine before showing it.
QString label(const CorrandelSurfaceTarget& target)
{
    return target.host ? target.host->manifest.host : QStringLiteral("This computer");
}

// For a host with user "ana" and address "box1" this gives "ssh ana@box1 · corrandel session
// attach quillmar": log in first, then attach there. The session name has to stay the one the
// workers' panes live in.
QString attachHint(const CorrandelSurfaceTarget& target)
{
    if (!target.host)
        return QStringLiteral("corrandel --session quillmar");
    return u"ssh " + target.host->user + u'@' + target.host->address + u" \u00B7 corrandel session attach quillmar";
}

QString description(const CorrandelSurfaceTarget& target)
{
    if (!target.host)
        return QStringLiteral("Terminals running in corrandel on this computer. They outlive Quillmar, so one can be "
                              "left over from a worker that no longer exists \u2014 those appear below.");
    return QStringLiteral("What this host's corrandel is showing for the workers Quillmar has placed there. Reading "
                          "only \u2014 nothing here starts, stops or changes a worker.");
}

QString emptyText(const CorrandelSurfaceTarget& target)
{
    return target.host ? QStringLiteral("No Quillmar workers are placed on this host.")
                       : QStringLiteral("No terminals are running in corrandel on this computer.");
}

// Starts with a space and a verb because closeExplanation puts it straight after the pane id:
// "Whatever is running in" + id + " ends, ...". The two texts differ because closing a local pane
// also ends the worker's claim, while on a host the worker keeps running.
QString closeTail(const CorrandelSurfaceTarget& target)
{
    if (!target.host)
        return QStringLiteral(" ends, and the worker that claimed it is marked finished. Nothing else will bring it "
                              "back.");
    return QStringLiteral(" ends. This closes the window onto that work, not the work itself \u2014 a worker on this "
                          "host runs in its own box beside the pane.");
}

} // namespace surfacetarget

// --- CorrandelWorkerRow

CorrandelWorkerRow::CorrandelWorkerRow(ui::QMEnvironment& environment, corrandel::HostSurfaceRow row,
                                       std::function<void()> onOpenTerminal, QWidget* parent)
    : QWidget(parent), m_row(std::move(row))
{
    // The look is taken from m_row, since the row parameter was already moved from in the
    // initialiser list.
    const StateLook look = lookOf(m_row.state);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    m_dot = new ui::StatusDot(environment, look.dot.resolve(), 8, false, this);
    top->addWidget(m_dot, 0, Qt::AlignVCenter);
    QFont nameFont = ui::QMTypography::font(ui::QMType::body);
    nameFont.setWeight(QFont::Medium);
    auto* name = new ui::TokenLabel(plainLine(m_row.subject.name), nameFont, ui::QMColor::ink, this);
    // A label left on automatic format would render a name that looks like markup as rich text;
    // names are shown as typed.
    name->setTextFormat(Qt::PlainText);
    top->addWidget(name);
    top->addWidget(plainTextLabel(plainLine(m_row.subject.runtime), ui::QMType::metadata, ui::QMColor::inkTertiary(), this));
    top->addStretch(1);
    m_state = plainTextLabel(ui::QMTypography::displayText(ui::QMType::statusWord, m_row.state.caption()),
                         ui::QMType::statusWord, look.label, this);
    // The visible word has been through displayText for its type style; assistive technology gets
    // the caption itself.
    m_state->setAccessibleName(m_row.state.caption());
    top->addWidget(m_state);
    // Both conditions are needed: this computer's rows are given no action, and a host row whose
    // state carries no pane has nothing to open. Otherwise m_terminal stays null, which
    // terminalButton() passes on.
    if (onOpenTerminal && m_row.state.paneID()) {
        m_terminal = new CapsuleButton(QStringLiteral("Terminal"), ui::QMColor::accent, CapsuleButton::Style::bordered,
                                       CapsuleButton::Size::small, {}, this);
        // The visible title is the same in each row, so the worker's name is what tells the
        // buttons apart for a screen reader.
        m_terminal->setAccessibleName(u"Terminal of " + plainLine(m_row.subject.name));
        connect(m_terminal, &QAbstractButton::clicked, this, std::move(onOpenTerminal));
        top->addWidget(m_terminal);
    }
    column->addLayout(top);

    if (m_row.subject.workspacePath && !m_row.subject.workspacePath->isEmpty()) {
        m_path = monospacedLine(plainLine(*m_row.subject.workspacePath), this);
        column->addWidget(m_path);
    }
}

// --- CorrandelSurfaceCard

CorrandelSurfaceCard::CorrandelSurfaceCard(runtime::RuntimesHub& hub, ui::QMEnvironment& environment,
                                           CorrandelSurfaceTarget target, QWidget* parent)
    : QWidget(parent), m_hub(hub), m_environment(environment), m_target(std::move(target))
{
    auto* section = new QVBoxLayout(this);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(16);
    m_header = new SectionHeader(QStringLiteral("Terminal surface"), QStringLiteral("terminal"), QString(), this);
    section->addWidget(m_header);

    auto* panel = new ui::PanelCard(environment, std::nullopt, this);
    auto* card = new QWidget(panel);
    auto* content = new QVBoxLayout(card);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(12);
    auto* description =
        plainTextLabel(surfacetarget::description(m_target), ui::QMType::body, ui::QMColor::inkSecondary, card);
    description->setWordWrap(true);
    content->addWidget(description);
    m_status = new QWidget(card);
    m_statusColumn = new QVBoxLayout(m_status);
    m_statusColumn->setContentsMargins(0, 0, 0, 0);
    m_statusColumn->setSpacing(6);
    content->addWidget(m_status);
    content->addWidget(new ui::HairlineRule(Qt::Horizontal, card));

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    m_warning = plainTextLabel(QStringLiteral("some workers have no live surface"), ui::QMType::metadata,
                           ui::QMColor::attention, card);
    footer->addWidget(m_warning);
    footer->addStretch(1);
    m_refresh = new CapsuleButton(QStringLiteral("Refresh"), ui::QMColor::accent, CapsuleButton::Style::bordered,
                                  CapsuleButton::Size::small, QStringLiteral("arrow.clockwise"), card);
    m_refresh->setAccessibleName(u"Refresh the terminal surface of " + plainLine(surfacetarget::label(m_target)));
    footer->addWidget(m_refresh);
    content->addLayout(footer);
    panel->setContent(card);
    section->addWidget(panel);

    connect(m_refresh, &QAbstractButton::clicked, this, &CorrandelSurfaceCard::refresh);
    // Only this computer's card follows the panes, and only once it has shown a report.
    connect(&hub, &runtime::RuntimesHub::corrandelSurfaceRevisionChanged, this, [this] {
        if (!m_target.host && m_report)
            refresh();
    });
    // Comes last because redraw uses the header, the status column, the warning and the refresh
    // button without null checks. It also fills in the subtitle left empty above. No read is
    // started here, so a new card shows the read prompt.
    redraw();
}

CorrandelSurfaceCard::~CorrandelSurfaceCard() = default;

// Three forms: the label alone before a report or after a failed read, "This computer · no
// workers" for a report with neither rows nor orphans, and otherwise a count such as "This
// computer · 2 of 3 attached". The total counts rows only; orphans are not part of it.
QString CorrandelSurfaceCard::summaryLine() const
{
    const QString label = plainLine(surfacetarget::label(m_target));
    if (!m_report)
        return label;
    if (m_report->rows.isEmpty() && m_report->orphans.isEmpty())
        return label + u" \u00B7 no workers";
    return label + u" \u00B7 " + QString::number(m_report->attachedCount()) + u" of "
           + QString::number(m_report->rows.size()) + u" attached";
}

QString CorrandelSurfaceCard::closeExplanation() const
{
    return u"Whatever is running in " + (m_closing ? plainLine(m_closing->paneID) : QStringLiteral("this pane"))
           + surfacetarget::closeTail(m_target);
}

// The previous report is kept, so its rows stay on screen while the read runs, with Refresh and
// the Close buttons off. After a failed read there is no report left, so the next refresh shows
// the read prompt until it ends. The flag is set before redraw because redraw takes the buttons'
// state from it.
void CorrandelSurfaceCard::refresh()
{
    m_busy = true;
    m_error.reset();
    redraw();
    m_tasks.launch(QStringLiteral("runtimes: terminal surface read"), runRead(QPointer(this)));
}

QCoro::Task<void> CorrandelSurfaceCard::runRead(QPointer<CorrandelSurfaceCard> card)
{
    // The hub reference and a copy of the target are taken before the first co_await, because the
    // card may be gone when the coroutine resumes. The card itself is used unchecked here, so it
    // must be alive when the task starts.
    runtime::RuntimesHub& hub = card->m_hub;
    const runtime::CorrandelSurfaceTarget target = card->m_target;
    // No co_await inside a conditional expression: the compiler mishandles the frame there.
    runtime::CorrandelAnswer<corrandel::HostSurfaceReport> answer = QString();
    if (target.host)
        answer = co_await hub.readHostCorrandelSurface(*target.host);
    else
        answer = co_await hub.readLocalCorrandelSurface();
    if (!card)
        co_return;
    // A successful read leaves m_error alone: refresh has already cleared old errors, and one set
    // since then comes from a failed close and must stay visible. A failed read drops the report,
    // so no pane can be closed on the strength of outdated rows.
    if (auto* report = std::get_if<corrandel::HostSurfaceReport>(&answer)) {
        card->m_report = std::move(*report);
    } else {
        card->m_error = std::get<QString>(answer);
        card->m_report.reset();
    }
    card->m_busy = false;
    card->redraw();
    Q_EMIT card->readEnded();
}

// Takes one question at a time: a second request is ignored while a dialog is up or a read or
// close is running. The orphan is stored before the dialog is built because closeExplanation reads
// its pane id from m_closing.
void CorrandelSurfaceCard::requestClose(const corrandel::HostOrphanRow& orphan)
{
    if (m_busy || m_confirmation)
        return;
    m_closing = orphan;
    // The title is the box's text as well, so it shows where the desktop draws no window titles;
    // the message quotes a pane id from the server: shown as typed, never as markup.
    const ui::DestructiveConfirmation confirmation = ui::makeDestructiveConfirmation(
        this, QStringLiteral("Close this pane?"), closeExplanation(), QStringLiteral("Close pane"),
        QStringLiteral("Leave it running"));
    QMessageBox* dialog = confirmation.dialog;
    QPushButton* close = confirmation.confirm;
    // A dialog that is no longer the current one is ignored. Only a click on the confirming button
    // closes the pane; any other way of ending the dialog, such as Escape, counts as a cancel.
    connect(dialog, &QMessageBox::finished, this, [this, dialog, close] {
        if (dialog != m_confirmation)
            return;
        m_confirmation = nullptr;
        if (dialog->clickedButton() == close)
            confirmClose();
        else
            cancelClose();
    });
    m_confirmation = dialog;
    dialog->open();
}

void CorrandelSurfaceCard::cancelClose()
{
    m_closing.reset();
}

void CorrandelSurfaceCard::confirmClose()
{
    if (!m_closing)
        return;
    // The pending orphan is copied and cleared before the checks, so one confirmation leads to at
    // most one close, and a refused one leaves nothing pending.
    const corrandel::HostOrphanRow orphan = *m_closing;
    m_closing.reset();
    // Only a pane the report on screen lists as an orphan: a re-read while the question was
    // open may have dropped it, and then nothing is closed.
    const bool listed = m_report && std::ranges::any_of(m_report->orphans, [&](const corrandel::HostOrphanRow& row) {
                            // Pane id and worker must both match, so a pane id that now belongs to
                            // a different worker does not pass.
                            return row.paneID == orphan.paneID && row.worker == orphan.worker;
                        });
    // A read may have started while the question was open, for instance after a pane change on
    // this computer. The close is then dropped rather than queued, and the user has to ask again.
    if (!listed || m_busy)
        return;
    m_busy = true;
    redraw();
    m_tasks.launch(QStringLiteral("runtimes: orphan pane close"), runClose(QPointer(this), orphan));
}

QCoro::Task<void> CorrandelSurfaceCard::runClose(QPointer<CorrandelSurfaceCard> card, corrandel::HostOrphanRow orphan)
{
    runtime::RuntimesHub& hub = card->m_hub;
    const std::optional<QString> failure =
        co_await hub.closeCorrandelPane(orphan.paneID, orphan.worker, card->m_target);
    if (!card)
        co_return;
    card->m_busy = false;
    // Sets the busy flag again and launches the re-read without waiting for it, so closeEnded can
    // come before that read's readEnded. The read happens after a failed close too, since the
    // panes may have changed either way.
    card->refresh();
    // After the refresh cleared the error, so the failure stays until the next refresh.
    if (failure) {
        card->m_error = *failure;
        card->redraw();
    }
    Q_EMIT card->closeEnded();
}

// Works for host cards only, with one sheet at a time. m_sheet empties itself when the sheet is
// destroyed, which happens a little after it finishes because of deleteLater; until then another
// open is ignored.
void CorrandelSurfaceCard::openTerminal(const corrandel::HostSurfaceRow& row)
{
    if (!m_target.host || m_sheet)
        return;
    m_watching = row;
    auto* sheet = new CorrandelTerminalSheet(m_hub, m_environment, *m_target.host, row, window());
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet == m_sheet)
            m_watching.reset();
        sheet->deleteLater();
    });
    m_sheet = sheet;
    sheet->open();
}

// The parts are hidden and taken out of the layout at once, so old and new ones never show
// together. The lists are cleared too, so rows() and closeButtons() don't hand out widgets waiting
// for deletion.
void CorrandelSurfaceCard::clearStatus()
{
    // A row or button may be the sender of what asked for this drawing: it goes once that ends.
    for (QWidget* part : std::as_const(m_statusParts)) {
        part->hide();
        m_statusColumn->removeWidget(part);
        part->deleteLater();
    }
    m_statusParts.clear();
    m_rows.clear();
    m_closeButtons.clear();
}

// Rebuilds the whole status area from the current state, so it is called after each change to the
// report, the error or the busy flag. An error takes the place of the rows even when a report is
// still held, as after a failed close; the subtitle and the warning still follow that report.
void CorrandelSurfaceCard::redraw()
{
    m_header->setSubtitle(summaryLine());
    clearStatus();
    const auto add = [this](QWidget* part) {
        m_statusColumn->addWidget(part);
        m_statusParts.append(part);
    };
    if (m_error) {
        auto* error = plainTextLabel(plainLine(*m_error), ui::QMType::metadata, ui::QMColor::danger, m_status);
        error->setWordWrap(true);
        add(error);
    } else if (!m_report) {
        add(plainTextLabel(kReadPrompt, ui::QMType::metadata, ui::QMColor::inkTertiary(), m_status));
    } else {
        const corrandel::HostSurfaceReport& report = *m_report;
        for (const corrandel::HostSurfaceRow& row : report.rows) {
            std::function<void()> open;
            if (m_target.host)
                open = [this, row] { openTerminal(row); };
            auto* shown = new CorrandelWorkerRow(m_environment, row, std::move(open), m_status);
            m_rows.append(shown);
            add(shown);
        }
        if (report.rows.isEmpty())
            add(plainTextLabel(surfacetarget::emptyText(m_target), ui::QMType::metadata, ui::QMColor::inkTertiary(),
                           m_status));
        if (!report.orphans.isEmpty()) {
            add(plainTextLabel(counted(report.orphans.size(), QStringLiteral("pane"))
                               + u" claiming workers Quillmar doesn't list here \u2014 left running.",
                           ui::QMType::metadata, ui::QMColor::attention, m_status));
            for (const corrandel::HostOrphanRow& orphan : report.orphans) {
                auto* line = new QWidget(m_status);
                auto* row = new QHBoxLayout(line);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(8);
                auto* facts = new QVBoxLayout;
                facts->setSpacing(2);
                // Only the first 8 characters of the worker's id are shown, to keep the line
                // short; the close itself uses the full id.
                facts->addWidget(monospacedLine(
                    plainLine(orphan.paneID) + u" \u00B7 " + orphan.worker.description().left(8), line));
                if (orphan.cwd && !orphan.cwd->isEmpty())
                    facts->addWidget(monospacedLine(plainLine(*orphan.cwd), line));
                row->addLayout(facts, 1);
                auto* close = new CapsuleButton(QStringLiteral("Close"), ui::QMColor::danger,
                                                CapsuleButton::Style::bordered, CapsuleButton::Size::small, {}, line);
                close->setAccessibleName(u"Close pane " + plainLine(orphan.paneID));
                close->setToolTip(QStringLiteral("End this pane and whatever is running in it."));
                close->setEnabled(!m_busy);
                connect(close, &QAbstractButton::clicked, this, [this, orphan] { requestClose(orphan); });
                row->addWidget(close, 0, Qt::AlignVCenter);
                m_closeButtons.append(close);
                add(line);
            }
            auto* hint = new QLabel(plainLine(surfacetarget::attachHint(m_target)), m_status);
            hint->setTextFormat(Qt::PlainText);
            hint->setFont(ui::QMTypography::font(ui::QMType::diffCode));
            // Lets the user select and copy the command.
            hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
            hint->setAccessibleName(QStringLiteral("Attach command"));
            add(hint);
        }
        if (report.foreignPaneCount >= 1)
            add(plainTextLabel(counted(report.foreignPaneCount, QStringLiteral("other pane"))
                               + u" on this host belong to whoever is using it \u2014 untouched.",
                           ui::QMType::metadata, ui::QMColor::inkTertiary(), m_status));
    }
    m_warning->setVisible(m_report && m_report->needsAttention());
    m_refresh->setBusy(m_busy);
    m_refresh->setEnabled(!m_busy);
}

// Defined here rather than in the header because turning the QPointer into a plain pointer needs
// the sheet's full type, which the header only forward-declares.
CorrandelTerminalSheet* CorrandelSurfaceCard::terminalSheet() const
{
    return m_sheet;
}

QStringList CorrandelSurfaceCard::statusTexts() const
{
    QStringList texts;
    // Parts come in three kinds: plain labels, worker rows and orphan lines. A worker row is
    // tested before the general case because it contains several labels, and only its name is
    // wanted; an orphan line gives the texts of all its labels.
    for (const QWidget* part : m_statusParts) {
        if (const auto* label = qobject_cast<const QLabel*>(part))
            texts.append(label->text());
        else if (const auto* row = qobject_cast<const CorrandelWorkerRow*>(part))
            texts.append(row->row().subject.name);
        else
            for (const QLabel* label : part->findChildren<QLabel*>())
                texts.append(label->text());
    }
    return texts;
}

} // namespace quillmar::runtimeviews

#include "moc_CorrandelSurfaceCard.cpp"
