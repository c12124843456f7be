/*
 * Shows the outbox surface's cases as a scrolling panel, one section per case with a lazy grid of
 * file cards. The panel builds its fixed frame once, then replaces the sections whenever the
 * surface signals a change. Opening and revealing go through the desktop hooks, whose refusals
 * land in the panel's status line. A single file is deleted straight from its card's menu, while
 * deleting a whole case travels as a signal from the section to the panel, which asks first.
 */
#include "QuillmarCompanion/Views/Deliverables/OutboxPanelView.h"

#include "QuillmarCompanion/Runtime/Hub/OutboxSurface.h"
#include "QuillmarCompanion/Views/Deliverables/LazyCardGrid.h"

#include "QuillmarUI/Components/DestructiveConfirmation.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Coding/Text.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmar::deliverablesviews {

namespace {

using namespace Qt::StringLiterals;
using runtime::OutboxCase;
using runtime::OutboxDeliverable;

constexpr QStringView kOutboxPanelKey = u"outbox";
constexpr QStringView kOutboxLede =
    u"Files your agents produced. A case you delete keeps its deliverables — they are kept here until you remove them.";
constexpr QStringView kOutboxEmpty = u"Nothing produced yet. When an agent writes a deliverable, it shows up here.";
constexpr QStringView kOutboxShowInFiles = u"Show in Files";

// Gives "1 file", "0 files" and "3 files"; the plural is a plain added "s", so the noun must be
// one that takes it.
QString counted(qint64 count, QStringView noun)
{
    return QString::number(count) + u' ' + noun + (count == 1 ? u""_s : u"s"_s);
}

} // namespace

// The number of cases alone decides the empty wording. Three files in one case read "3 files · 1
// case · " followed by the size.
QString outboxSummary(qsizetype files, qsizetype cases, qint64 bytes)
{
    if (cases == 0)
        return u"no deliverables"_s;
    return counted(files, u"file") + u" · "_s + counted(cases, u"case") + u" · "_s + byteCount(bytes);
}

QString deleteAllMessage(const OutboxCase& outboxCase)
{
    // Only a case that is gone is said to be gone; a live case's files are just not recoverable.
    const QString files = counted(outboxCase.files.size(), u"file") + u" from "_s + text::withVisibleMarks(outboxCase.title);
    return outboxCase.isDeleted
        ? files + u". They were produced by a run that no longer exists and cannot be recovered."_s
        : files + u". They are removed from this computer and cannot be recovered; the case itself stays."_s;
}

// -- OutboxFileCard

OutboxFileCard::OutboxFileCard(runtime::OutboxSurface& surface, OutboxDeliverable file, bool isDeleted,
                               DesktopHooks desktop, QWidget* parent)
    : DeliverableCard(file.name, file.size,
                      isDeleted ? Badge{.title = u"Deleted case"_s, .symbol = u"clock.arrow.circlepath"_s}
                                : Badge{.title = u"Case"_s, .symbol = u"square.stack.3d.up"_s},
                      parent),
      m_surface(surface), m_file(std::move(file)), m_desktop(std::move(desktop))
{
    connect(this, &DeliverableCard::doubleClicked, this, &OutboxFileCard::open);
}

void OutboxFileCard::open() const
{
    // The result is not looked at here: the panel hands its cards hooks wrapped by sayingRefusals,
    // which report a failed opening in the status line.
    m_desktop.open(m_file.url);
}

// The file selected in the file manager; without one, the folder it lies in opened.
void OutboxFileCard::reveal()
{
    revealIn(m_desktop, m_file.url, QUrl::fromLocalFile(QFileInfo(m_file.url.toLocalFile()).absolutePath()), this);
}

void OutboxFileCard::fillMenu(QMenu& menu)
{
    // A redraw can drop the card while its menu is still open, so the actions hold guarded
    // pointers instead of `this`. The menu is the context of the connections, which therefore end
    // with it.
    const QPointer<OutboxFileCard> card(this);
    const QPointer<runtime::OutboxSurface> surface(&m_surface);
    const OutboxDeliverable file = m_file;
    connect(menu.addAction(menuIcon(u"arrow.up.forward.app"_s), u"Open"_s), &QAction::triggered, &menu, [card] {
        if (card)
            card->open();
    });
    connect(menu.addAction(menuIcon(u"magnifyingglass"_s), kOutboxShowInFiles.toString()), &QAction::triggered, &menu,
            [card] {
                if (card)
                    card->reveal();
            });
    menu.addSeparator();
    // Captures the surface and a copy of the file, not the card, so the deletion still works when
    // a redraw has replaced the card in the meantime.
    connect(menu.addAction(menuIcon(u"trash"_s), u"Delete"_s), &QAction::triggered, &menu, [surface, file] {
        if (surface)
            surface->deleteDeliverable(file);
    });
}

// -- OutboxCaseSection

OutboxCaseSection::OutboxCaseSection(runtime::OutboxSurface& surface, const OutboxCase& outboxCase,
                                     DesktopHooks desktop, QWidget* parent)
    : QWidget(parent), m_surface(surface), m_case(outboxCase), m_desktop(std::move(desktop))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ui::PanelSectionCap(text::withVisibleMarks(m_case.title), m_case.files.size(),
                                              ui::QMColor::inkSecondary),
                      1, Qt::AlignVCenter);
    m_bytes = new ui::TokenLabel(byteCount(m_case.totalBytes()), ui::QMTypography::font(ui::QMType::metadata),
                                 ui::QMColor::inkSecondary);
    m_bytes->setTextFormat(Qt::PlainText);
    header->addWidget(m_bytes, 0, Qt::AlignVCenter);
    m_menuButton = new QToolButton;
    m_menuButton->setIcon(
        QIcon(ui::QMSymbols::pixmap(u"ellipsis.circle"_s, ui::QMColor::inkSecondary.resolve(), 16)));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFixedWidth(24);
    m_menuButton->setAccessibleName(u"Case actions"_s);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(u"QToolButton::menu-indicator { image: none; }"_s);
    auto* menu = new QMenu(m_menuButton);
    // The entries are made anew at each opening. Clearing first deletes the old actions with their
    // connections, so they do not pile up.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        fillMenu(*menu);
    });
    m_menuButton->setMenu(menu);
    header->addWidget(m_menuButton, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The count and the index refer to the same m_case.files, which keeps each index in range.
    // Columns are at least 150 wide and 16 apart. The grid becomes a child of this section through
    // the layout, so the captured `this` outlives it.
    m_grid = new LazyCardGrid(
        m_case.files.size(),
        [this](qsizetype index) -> DeliverableCard* {
            return new OutboxFileCard(m_surface, m_case.files[index], m_case.isDeleted, m_desktop);
        },
        150, 16);
    column->addWidget(m_grid);
}

// Lists just the cards that have come near sight so far, so it can be shorter than the case's file
// list. The cast holds because the grid's make function creates nothing but OutboxFileCard.
QList<OutboxFileCard*> OutboxCaseSection::cards() const
{
    QList<OutboxFileCard*> made;
    for (DeliverableCard* card : m_grid->madeCards())
        made.append(static_cast<OutboxFileCard*>(card));
    return made;
}

void OutboxCaseSection::fillMenu(QMenu& menu)
{
    const QPointer<OutboxCaseSection> section(this);
    connect(menu.addAction(menuIcon(u"magnifyingglass"_s), kOutboxShowInFiles.toString()), &QAction::triggered, &menu,
            [section] {
                if (!section)
                    return;
                // The folder is looked up at the click, not when the menu is filled; without one
                // nothing happens. It is passed both as the item to select and as the fallback, so
                // a desktop that cannot select it opens the case folder itself.
                if (const std::optional<QUrl> folder = section->m_surface.caseFolder(section->m_case.id))
                    revealIn(section->m_desktop, *folder, *folder, section);
            });
    connect(menu.addAction(menuIcon(u"trash"_s), u"Delete All Deliverables"_s), &QAction::triggered, &menu,
            [section] {
                // Deletes nothing itself: the panel receives the signal and puts the question to
                // the user.
                if (section)
                    Q_EMIT section->deleteAllAsked(section->m_case);
            });
}

// -- OutboxPanelView

OutboxPanelView::OutboxPanelView(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment,
                                 UserDefaults& defaults, ui::PanelChrome chrome, QWidget* parent)
    : OutboxPanelView(Setup{.surface = *runtime::outboxSurface(runtime, nullptr),
                            .environment = environment,
                            .defaults = defaults,
                            .chrome = chrome},
                      parent)
{
    // Makes the panel the owner of the surface obtained above, which is then deleted with it. The
    // other constructor leaves ownership as it finds it.
    m_surface.setParent(this);
}

OutboxPanelView::OutboxPanelView(Setup setup, QWidget* parent)
    : QWidget(parent), m_surface(setup.surface), m_environment(setup.environment), m_defaults(setup.defaults),
      m_desktop(sayingRefusals(std::move(setup.desktop), [this](const QString& said) {
          // Until the next redraw: the user asked for it now.
          m_status->setText(said);
          // m_status does not exist yet when this function is stored; build() creates it, so the
          // hooks must not be used before then.
          m_status->setVisible(true);
      }))
{
    // The order matters: redraw() writes to the scaffold, the status line and the cases slot,
    // which build() creates.
    build(setup.chrome);
    connect(&m_surface, &runtime::OutboxSurface::changed, this, &OutboxPanelView::redraw);
    redraw();
}

OutboxPanelView::~OutboxPanelView() = default;

void OutboxPanelView::build(ui::PanelChrome chrome)
{
    auto* actions = new QWidget;
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_refresh = headerButton(u"Refresh"_s, u"arrow.clockwise"_s);
    m_reveal = headerButton(u"Reveal Folder"_s, u"folder"_s);
    buttons->addWidget(m_refresh, 0, Qt::AlignVCenter);
    buttons->addWidget(m_reveal, 0, Qt::AlignVCenter);
    connect(m_refresh, &QPushButton::clicked, &m_surface, &runtime::OutboxSurface::refresh);
    connect(m_reveal, &QPushButton::clicked, this, &OutboxPanelView::revealFolder);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(new ui::PanelLede(kOutboxLede.toString()));
    m_status = statusLine();
    column->addWidget(m_status);
    // The slot keeps the place between the status line and the stretch, so redraw() can swap its
    // content without touching the rest of the column. The stretch below holds a short list at the
    // top.
    m_casesSlot = new QVBoxLayout;
    m_casesSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_casesSlot);
    column->addStretch(1);

    ui::PanelScaffold::Setup frame;
    frame.title = u"Outbox"_s;
    // Stands in until the first redraw() sets the real totals.
    frame.subline = outboxSummary(0, 0, 0);
    frame.layout = ui::PanelLayout::scrolling;
    frame.panelKey = kOutboxPanelKey.toString();
    frame.content = content;
    frame.actions = actions;
    frame.chrome = chrome;
    m_scaffold = framed(*this, m_environment, m_defaults, std::move(frame));
}

void OutboxPanelView::redraw()
{
    const QList<OutboxCase> cases = m_surface.cases();
    if (ui::TokenLabel* subline = m_scaffold->sublineLabel())
        subline->setText(outboxSummary(m_surface.totalFileCount(), cases.size(), m_surface.totalBytes()));
    const std::optional<QString> status = m_surface.status();
    // Overwrites whatever the line showed, including a refusal from the desktop; without a status
    // the line is emptied and hidden.
    m_status->setText(status ? text::withVisibleMarks(*status) : QString());
    m_status->setVisible(status.has_value());

    // The old sections go once control is back in the event loop: one of them may be running
    // the action that changed the list.
    dropLater(m_cases);
    // The list merely points at the sections. They are children of the m_cases widget and are
    // deleted with it, so the pointers must be forgotten now.
    m_sections.clear();
    dropLater(m_empty);
    // After a redraw either m_empty or m_cases is set, not both; dropLater has reset the two
    // before this point.
    if (cases.isEmpty()) {
        m_empty = deliverablesviews::emptyState(u"tray.and.arrow.down"_s, kOutboxEmpty.toString());
        m_casesSlot->addWidget(m_empty);
        return;
    }
    m_cases = new QWidget;
    auto* list = new QVBoxLayout(m_cases);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(24);
    for (const OutboxCase& outboxCase : cases) {
        // Made without a parent; adding it to the list layout makes it a child of m_cases. Its
        // cards start unmade again, so a redraw costs little even for long cases.
        auto* section = new OutboxCaseSection(m_surface, outboxCase, m_desktop);
        connect(section, &OutboxCaseSection::deleteAllAsked, this, &OutboxPanelView::askDeleteAll);
        list->addWidget(section);
        m_sections.append(section);
    }
    m_casesSlot->addWidget(m_cases);
}

void OutboxPanelView::askDeleteAll(const OutboxCase& outboxCase)
{
    // One question at a time: while a dialog is open, a further request is ignored and
    // m_confirming keeps the case first asked about.
    if (m_confirmation)
        return;
    // Kept in the panel because a redraw may replace the section, and the case it holds, before
    // the user answers.
    m_confirming = outboxCase;
    const ui::DestructiveConfirmation asked = ui::makeDestructiveConfirmation(
        this, u"Delete these deliverables?"_s, deleteAllMessage(outboxCase), u"Delete"_s);
    m_confirmation = asked.dialog;
    const QPointer<QPushButton> confirm(asked.confirm);
    connect(asked.dialog, &QMessageBox::finished, this, [this, confirm, dialog = asked.dialog] {
        // Only the Delete button deletes, and what it deletes is the case as it stood when asked.
        if (m_confirming && confirm && dialog->clickedButton() == confirm)
            m_surface.deleteAll(*m_confirming);
        // Runs for a cancelled dialog as well; until m_confirmation is cleared, no new question
        // can be asked.
        m_confirming.reset();
        m_confirmation = nullptr;
    });
    // Returns at once without waiting for the answer, which arrives through the finished handler;
    // that is why the handler is connected first.
    asked.dialog->open();
}

void OutboxPanelView::revealFolder()
{
    // Without a workspaces root the button does nothing. Otherwise the folder is created if
    // needed, so it can be revealed before any agent has produced a file.
    if (const std::optional<QUrl> root = m_surface.workspacesRoot())
        revealCreating(m_desktop, root->toLocalFile(), this);
}

void OutboxPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each showing asks the surface to refresh; the sections are rebuilt when it signals a change,
    // not here.
    m_surface.refresh();
}

} // namespace quillmar::deliverablesviews

#include "moc_OutboxPanelView.cpp"
