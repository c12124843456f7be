/*
 * Shows one worker's identity (avatar, name, subtitle, status, backend) with a block of approval
 * cards below it while there are requests. The constructor makes the identity widgets once and
 * setWorker() refreshes them in place, whereas rebuildApprovals() discards the card block and
 * makes a new one. Renaming is a small state held in m_editing and m_draftName, ended by a commit,
 * a cancel or a switch to another worker. Decisions and new names go out through the fleet
 * surface; m_worker and m_approvals change through setWorker() and setApprovals().
 */
#include "QuillmarCompanion/Views/Workers/Detail/WorkerActionHeader.h"


#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Workers/AvatarView.h"
#include "QuillmarUI/Workers/BackendChip.h"
#include "QuillmarUI/Workers/WorkerStatusBadge.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillmar::workerviews {

NameField::NameField(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    setPlaceholderText(QStringLiteral("Worker name"));
    setAccessibleName(QStringLiteral("Worker name"));
    setFont(WorkerFonts::largeTitleBold());
    setMaximumWidth(kMaxWidth);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, ui::QMColor::ink.resolve());
    setPalette(palette);
}

// Both cases are handled before QLineEdit sees the key, and accepting the event keeps it from
// travelling on to a parent that may act on Return or Escape.
void NameField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        Q_EMIT cancelled();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        Q_EMIT committed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

NameRow::NameRow(QWidget* parent) : QWidget(parent) {}

void NameRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    Q_EMIT doubleClicked();
}

QString WorkerActionHeader::subtitle(const Worker& worker)
{
    QString out = displayName(worker.provider);
    if (!worker.role.isEmpty())
        out += u" \u00B7 " + worker.role;
    return out;
}

WorkerActionHeader::WorkerActionHeader(runtime::FleetPort fleet, ui::QMEnvironment& environment,
                                       Worker worker, QList<ApprovalRequest> approvals, QWidget* parent)
    : QWidget(parent), m_fleet(&fleet.open(this)), m_environment(environment), m_worker(std::move(worker)),
      m_approvals(std::move(approvals)), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(24, 16, 24, 16);
    m_column->setSpacing(16);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(16);
    auto* identity = new QHBoxLayout;
    identity->setSpacing(16);
    m_avatar = new ui::AvatarView(m_environment, m_worker, ui::AvatarView::Size::large, true, false,
                                  ui::CharacterFit::snug, this);
    identity->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);

    m_nameStack = new QStackedWidget(this);
    m_nameRow = new NameRow(m_nameStack);
    auto* nameLine = new QHBoxLayout(m_nameRow);
    nameLine->setContentsMargins(0, 0, 0, 0);
    nameLine->setSpacing(4);
    m_name = new ui::ElidedLabel(QString(), WorkerFonts::largeTitleBold(), [] { return ui::QMColor::ink; }, m_nameRow);
    // The pencil follows the name: the name takes its own width (cut when the row is too narrow
    // for it) and the room left over goes after the pencil.
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    nameLine->addWidget(m_name, 0, Qt::AlignVCenter);
    m_pencil = new ui::SymbolButton(QStringLiteral("pencil"), 13, ui::QMColor::inkTertiary(), 2, m_nameRow, &m_environment);
    m_pencil->setToolTip(kRenameHelp);
    m_pencil->setAccessibleName(kRenameHelp);
    nameLine->addWidget(m_pencil, 0, Qt::AlignVCenter);
    nameLine->addStretch(1);
    m_nameStack->addWidget(m_nameRow);
    m_field = new NameField(m_nameStack);
    m_nameStack->addWidget(m_field);
    m_nameStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    names->addWidget(m_nameStack);

    m_subtitle = new ui::ElidedLabel(QString(), WorkerFonts::caption(), [] { return ui::QMColor::inkSecondary; }, this);
    names->addWidget(m_subtitle);
    identity->addLayout(names, 1);
    identity->addSpacing(16);
    rows->addLayout(identity);

    auto* state = new QHBoxLayout;
    state->setSpacing(8);
    m_badge = new ui::WorkerStatusBadge(m_environment, m_worker.status, std::nullopt, ui::WorkerStatusBadge::Style::full,
                                        this);
    state->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_backend = new ui::BackendChip(m_worker, this);
    state->addWidget(m_backend, 0, Qt::AlignVCenter);
    state->addStretch(1);
    rows->addLayout(state);
    m_column->addLayout(rows);

    connect(m_pencil, &QAbstractButton::clicked, this, &WorkerActionHeader::startEditing);
    connect(m_nameRow, &NameRow::doubleClicked, this, &WorkerActionHeader::startEditing);
    connect(m_field, &NameField::committed, this, &WorkerActionHeader::commitEditing);
    connect(m_field, &NameField::cancelled, this, &WorkerActionHeader::cancelEditing);
    // The draft follows each edit, so commitEditing() reads m_draftName and does not ask the
    // field.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) { m_draftName = text; });

    rebuildIdentity();
    rebuildApprovals();
}

void WorkerActionHeader::setWorker(Worker worker)
{
    // An update of the same worker leaves an open rename and its draft alone. A different id ends
    // it, since commitEditing() would otherwise send the old draft under the new worker's id. The
    // ids must be compared before m_worker is overwritten.
    const bool another = worker.id != m_worker.id;
    m_worker = std::move(worker);
    if (another) {
        m_editing = false;
        m_draftName.clear();
    }
    rebuildIdentity();
}

void WorkerActionHeader::setApprovals(QList<ApprovalRequest> approvals)
{
    // An equal list keeps the present cards; any difference, even in order alone, remakes them
    // all.
    if (approvals == m_approvals)
        return;
    m_approvals = std::move(approvals);
    rebuildApprovals();
}

void WorkerActionHeader::rebuildIdentity()
{
    m_avatar->setWorker(m_worker);
    m_name->setText(m_worker.name);
    m_name->setAccessibleName(ui::oneLine(m_worker.name));
    m_subtitle->setText(subtitle(m_worker));
    m_badge->setStatus(m_worker.status, std::nullopt);
    m_backend->setWorker(m_worker);
    m_nameStack->setCurrentWidget(m_editing ? static_cast<QWidget*>(m_field) : m_nameRow);
    // A stacked widget asks for the height of its tallest page; fixing it to the shown page's hint
    // stops the hidden one from adding space.
    m_nameStack->setFixedHeight(m_nameStack->currentWidget()->sizeHint().height());
}

void WorkerActionHeader::rebuildApprovals()
{
    if (m_approvalsBlock) {
        // A rebuild may be reached from a button inside one of these cards, so the block is
        // deleted later, once control is back in the event loop. Until then it is hidden, to take
        // no room beside its replacement, and the pointer is cleared so approvalCards() no longer
        // finds its cards.
        m_approvalsBlock->hide();
        m_approvalsBlock->deleteLater();
        m_approvalsBlock = nullptr;
    }
    if (m_approvals.isEmpty())
        return;
    m_approvalsBlock = new QWidget(this);
    auto* block = new QVBoxLayout(m_approvalsBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    block->addWidget(new ui::PanelSectionCap(kNeedsApproval, m_approvals.size(), ui::QMColor::attention, m_approvalsBlock));
    for (const ApprovalRequest& request : std::as_const(m_approvals)) {
        ui::ApprovalCard::Callbacks callbacks;
        // The id is copied into the callback because request refers to an element of m_approvals,
        // which setApprovals() can replace while the card still exists.
        callbacks.onDecision = [this, id = request.id](ui::ApprovalCard::Verdict verdict) {
            // Other verdicts are dropped, as the call below can only say yes or no.
            if (verdict != ui::ApprovalCard::Verdict::approve && verdict != ui::ApprovalCard::Verdict::reject)
                return;
            m_fleet->decideApproval(id, verdict == ui::ApprovalCard::Verdict::approve);
        };
        // The card's icon shows the requesting worker under the aura palettes.
        const std::optional<Worker> requester =
            request.workerID == m_worker.id ? std::optional<Worker>(m_worker) : std::nullopt;
        auto* card = new ui::ApprovalCard(m_environment, request, requester, std::move(callbacks), std::nullopt, false,
                                          m_approvalsBlock);
        card->setObjectName(request.id.toString(QUuid::WithoutBraces));
        block->addWidget(card);
    }
    m_column->addWidget(m_approvalsBlock);
}

void WorkerActionHeader::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // An approval card is drawn in the colours of the appearance it was made under: after a
    // switch the cards are made again, once the palette has reached every widget.
    const bool lookChanged =
        event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange;
    // One switch can bring both kinds of palette event; the flag lets only the first queue a
    // rebuild. It is cleared before the rebuild runs, so a later change can queue another. With no
    // block there is nothing to redraw.
    if (lookChanged && m_approvalsBlock && !m_rebuildPending) {
        m_rebuildPending = true;
        QMetaObject::invokeMethod(this, [this] {
            m_rebuildPending = false;
            rebuildApprovals();
        }, Qt::QueuedConnection);
    }
}

QList<ui::ApprovalCard*> WorkerActionHeader::approvalCards() const
{
    // The cards are direct children of the block, so the search need not go deeper. The pointers
    // hold only until a rebuild has that block deleted.
    return m_approvalsBlock ? m_approvalsBlock->findChildren<ui::ApprovalCard*>(Qt::FindDirectChildrenOnly)
                            : QList<ui::ApprovalCard*>{};
}

void WorkerActionHeader::startEditing()
{
    // The draft is set directly because setText() emits no textChanged when the field already
    // holds that name.
    m_draftName = m_worker.name;
    m_editing = true;
    m_field->setText(m_draftName);
    m_field->selectAll();
    rebuildIdentity();
    // Focus comes last, once rebuildIdentity() has put the field's page on show.
    m_field->setFocus(Qt::OtherFocusReason);
}

void WorkerActionHeader::commitEditing()
{
    if (!m_editing)
        return;
    // The draft is copied and the field closed before the rename goes out, so a setWorker() call
    // that comes back during it finds no edit open. Until such a call the header shows the old
    // name.
    const QString draft = m_draftName;
    m_editing = false;
    rebuildIdentity();
    m_fleet->renameWorker(m_worker.id, draft);
}

void WorkerActionHeader::cancelEditing()
{
    // m_draftName may keep the abandoned text; startEditing() overwrites it before it is used
    // again.
    m_editing = false;
    rebuildIdentity();
}

} // namespace quillmar::workerviews

#include "moc_WorkerActionHeader.cpp"
