/*
 * Draws the state of a `TossbinSurface` as a sorted grid of file cards, with a row for the file
 * being sent and a status line, and passes the user's clicks, picks and drops back to that
 * surface. Data goes round in one direction: an action calls the surface, the surface emits a
 * change signal, and the matching redraw reads the state again, so no action here edits the list
 * on screen itself. A list, worker or pairing change replaces the whole grid; cards are snapshots
 * and are not updated in place. The widgets must be built before the first redraw, since the
 * redraws write straight into them. The sort order, the drop highlight and a refused desktop
 * request shown in the status line are the panel's own state.
 */
#include "QuillmarCompanion/Views/Deliverables/TossbinPanelView.h"

#include "QuillmarCompanion/Runtime/Hub/TossbinSurface.h"
#include "QuillmarCompanion/Views/Deliverables/LazyCardGrid.h"

#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Coding/Text.h"

#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmar::deliverablesviews {

namespace {

using namespace Qt::StringLiterals;

constexpr QStringView kTossbinPanelKey = u"tossbin";
constexpr QStringView kTossbinLede = u"Move files between this computer and your paired devices. Drop files here, or add "
                                     u"them. A file your phone confirms receiving leaves this computer\u2019s Tossbin.";
constexpr QStringView kTossbinEmpty = u"Drop files here to share them with your paired phone.";
// The trailing space matters: the recipient's name is appended directly for the tooltip and the
// menu title.
constexpr QStringView kSendTo = u"Send to ";
constexpr QStringView kBring = u"Bring to Computer";
constexpr QStringView kTossbinShowInFiles = u"Show in Files";
constexpr QStringView kUseInWorker = u"Use in a worker";
constexpr int kBarSteps = 1000;

// A dashed accent outline inset 16 from the panel's edges; it takes no clicks or drags.
class DropOutline final : public QWidget {
public:
    explicit DropOutline(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        // An explicit hide keeps the outline hidden when the panel is first shown; otherwise a
        // child appears along with its parent.
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(ui::QMColor::accent.resolve(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // The pattern is in units of the pen's width: 7 on and 5 off.
        pen.setDashPattern({3.5, 2.5});
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The stroke lies inside the inset rectangle.
        const QRectF box = QRectF(rect()).adjusted(17, 17, -17, -17);
        // The 2-wide pen straddles its path, so a path 17 from the edge paints from 16 to 18, and
        // the radius of 11 gives an outer corner of 12.
        painter.drawRoundedRect(box, 11, 11);
    }
};

// Why a file of this computer cannot be sent now: no phone paired, or none connected.
std::optional<QString> sendRefusal(const runtime::TossbinSurface& surface)
{
    // Pairing is tested before connection because the "not connected" text needs the recipient's
    // name. An empty result therefore also means that a recipient exists, and the callers rely on
    // this when they dereference their own `recipient` after finding no refusal.
    const std::optional<QString> recipient = runtime::tossbinRecipient(surface.pairedDevices());
    if (!recipient)
        return runtime::tossbinNoPhonePaired();
    if (!surface.phoneConnected())
        return runtime::tossbinNotConnected(*recipient);
    return std::nullopt;
}

} // namespace

QString rawValue(TossbinSort sort)
{
    switch (sort) {
    case TossbinSort::date:
        return u"Date"_s;
    case TossbinSort::size:
        return u"Size"_s;
    case TossbinSort::name:
        return u"Name"_s;
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new sort is not given a label.
    return {};
}

QString symbol(TossbinSort sort)
{
    switch (sort) {
    case TossbinSort::date:
        return u"clock"_s;
    case TossbinSort::size:
        return u"arrow.up.arrow.down"_s;
    case TossbinSort::name:
        return u"textformat"_s;
    }
    return {};
}

// The inverse of `rawValue`, by exact, case-sensitive match: "Size" gives `size`, while "size" or
// an empty text gives none. The sort menu finds its choice through this, so its item texts must
// stay equal to the raw values.
std::optional<TossbinSort> tossbinSort(const QString& raw)
{
    for (const TossbinSort sort : {TossbinSort::date, TossbinSort::size, TossbinSort::name})
        if (rawValue(sort) == raw)
            return sort;
    return std::nullopt;
}

// Works on its own copy of the list. `date` has no branch because the incoming order already is
// the date order. Stability keeps that order among equals: sizes 5, 9, 5 become 9, then the first
// 5, then the second.
QList<TossbinItem> sortedItems(QList<TossbinItem> items, TossbinSort sort)
{
    if (sort == TossbinSort::size)
        std::stable_sort(items.begin(), items.end(),
                         [](const TossbinItem& a, const TossbinItem& b) { return a.size > b.size; });
    else if (sort == TossbinSort::name) {
        // A collator compares by the locale's rules, not by code point, so accented names sort
        // where a reader expects them.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(items.begin(), items.end(), [&collator](const TossbinItem& a, const TossbinItem& b) {
            return collator.compare(a.name, b.name) < 0;
        });
    }
    return items;
}

int sendingPercent(double fraction)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // 0; converting NaN to int would be undefined. Beyond that, 0.999 gives 99 and 1.5 gives 100.
    if (!(fraction > 0))
        return 0;
    return int(std::min(fraction, 1.0) * 100);
}

// -- TossbinMacCard

TossbinMacCard::TossbinMacCard(runtime::TossbinSurface& surface, TossbinItem item, DesktopHooks desktop,
                               QWidget* parent)
    : DeliverableCard(item.name, item.size,
                      item.onMac ? Badge{.title = u"Computer"_s, .symbol = u"desktopcomputer"_s}
                                 : Badge{.title = u"Phone"_s, .symbol = u"iphone"_s},
                      parent),
      m_surface(surface), m_item(std::move(item)), m_desktop(std::move(desktop))
{
    // From here on `m_item` is read, as the `item` parameter has been moved from.
    auto* button = new ui::SymbolButton(m_item.onMac ? u"arrow.up.circle.fill"_s : u"arrow.down.circle.fill"_s, 20,
                                        ui::QMColor::accent, 6);
    // A file of this computer goes to the paired device, named; with none paired the button
    // stays off and says where to pair one.
    const std::optional<QString> recipient = runtime::tossbinRecipient(m_surface.pairedDevices());
    const std::optional<QString> refusal = sendRefusal(m_surface);
    // The order of the tests guards the dereference: `*recipient` is reached only for a file of
    // this computer with no refusal, which implies a recipient.
    const QString tip = !m_item.onMac ? kBring.toString() : refusal ? *refusal : kSendTo + *recipient;
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    // A phone item's button stays on whatever the pairing or connection; a file of this computer
    // needs both. The state is fixed when the card is made, and a pairing signal refreshes it by
    // having the panel make new cards.
    button->setEnabled(!m_item.onMac || !refusal);
    m_transfer = button;
    setCornerButton(button);
    connect(button, &QAbstractButton::clicked, this, &TossbinMacCard::transfer);
    connect(this, &DeliverableCard::doubleClicked, this, &TossbinMacCard::reveal);
}

// The item's origin alone picks the direction. Nothing is tested again here, since a send that
// would be refused has its button disabled.
void TossbinMacCard::transfer()
{
    if (m_item.onMac)
        m_surface.sendToPhone(m_item);
    else
        m_surface.requestPull(m_item);
}

// The file selected in the file manager (without one, the Tossbin folder opened): a phone item
// has no file here.
void TossbinMacCard::reveal()
{
    if (!m_item.onMac)
        return;
    const QString folder = m_surface.folder();
    revealIn(m_desktop, QUrl::fromLocalFile(QDir(folder).filePath(m_item.name)), QUrl::fromLocalFile(folder), this);
}

void TossbinMacCard::fillMenu(QMenu& menu)
{
    // The actions hold a weak pointer to the surface and a copy of the item, not `this`, because a
    // list change can replace the card while its menu is open. With the menu as context object,
    // the connections end when the menu does.
    const QPointer<runtime::TossbinSurface> surface(&m_surface);
    const TossbinItem item = m_item;
    if (!item.onMac) {
        connect(menu.addAction(menuIcon(u"arrow.down.circle"_s), kBring.toString()), &QAction::triggered, &menu,
                [surface, item] {
                    if (surface)
                        surface->requestPull(item);
                });
        // A phone item has no file here to send, show or use, so bringing it over is its whole
        // menu.
        return;
    }
    if (const QList<Worker> workers = m_surface.terminalWorkers(); !workers.isEmpty()) {
        QMenu* workersMenu = menu.addMenu(menuIcon(u"arrow.right.doc.on.clipboard"_s), kUseInWorker.toString());
        for (const Worker& worker : workers) {
            // The action carries the worker's id, so it reaches the right worker even when two
            // share a name.
            const WorkerID id = worker.id;
            connect(workersMenu->addAction(text::withVisibleMarks(worker.name)), &QAction::triggered, &menu,
                    [surface, item, id] {
                        if (surface)
                            surface->useInWorker(item, id);
                    });
        }
    }
    const std::optional<QString> recipient = runtime::tossbinRecipient(m_surface.pairedDevices());
    const std::optional<QString> refusal = sendRefusal(m_surface);
    // When sending is impossible, the reason itself becomes the title of the disabled entry. It is
    // worked out anew whenever the menu is filled, apart from the card's button.
    QAction* send = menu.addAction(menuIcon(u"arrow.up.circle"_s), refusal ? *refusal : kSendTo + *recipient);
    send->setEnabled(!refusal);
    connect(send, &QAction::triggered, &menu, [surface, item] {
        if (surface)
            surface->sendToPhone(item);
    });
    // Unlike the other actions, this one needs the card itself, for its desktop hooks and as the
    // widget passed to them; if the card has gone, the action does nothing.
    const QPointer<TossbinMacCard> card(this);
    connect(menu.addAction(menuIcon(u"magnifyingglass"_s), kTossbinShowInFiles.toString()), &QAction::triggered, &menu,
            [card] {
                if (card)
                    card->reveal();
            });
    connect(menu.addAction(menuIcon(u"trash"_s), u"Delete"_s), &QAction::triggered, &menu, [surface, item] {
        if (surface)
            surface->remove(item);
    });
}

// -- TossbinPanelView

TossbinPanelView::TossbinPanelView(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment,
                                   UserDefaults& defaults, ui::PanelChrome chrome, QWidget* parent)
    : TossbinPanelView(Setup{.surface = *runtime::tossbinSurface(runtime, nullptr),
                             .environment = environment,
                             .defaults = defaults,
                             .chrome = chrome},
                       parent)
{
    // The surface is created without a parent because the panel is not yet constructed while the
    // arguments of the delegated constructor are evaluated. Taking it as a child here makes the
    // panel its owner; a surface passed in through `Setup` keeps the owner it had.
    m_surface.setParent(this);
}

// The refusal callback is formed before `m_status` exists. That works because it captures `this`
// and reads the label only when it runs, so no desktop hook may be called before `build` has
// finished.
TossbinPanelView::TossbinPanelView(Setup setup, QWidget* parent)
    : QWidget(parent), m_surface(setup.surface), m_environment(setup.environment), m_defaults(setup.defaults),
      m_desktop(sayingRefusals(std::move(setup.desktop), [this](const QString& said) {
          // Until the next redraw: the user asked for it now.
          m_status->setText(said);
          m_status->setVisible(true);
      }))
{
    setAcceptDrops(true);
    build(setup.chrome);
    connect(&m_surface, &runtime::TossbinSurface::itemsChanged, this, &TossbinPanelView::redrawItems);
    connect(&m_surface, &runtime::TossbinSurface::workersChanged, this, &TossbinPanelView::redrawItems);
    connect(&m_surface, &runtime::TossbinSurface::pairedDevicesChanged, this, &TossbinPanelView::redrawItems);
    connect(&m_surface, &runtime::TossbinSurface::sendingChanged, this, &TossbinPanelView::redrawSending);
    connect(&m_surface, &runtime::TossbinSurface::statusChanged, this, &TossbinPanelView::redrawStatus);
    // The signals report only later changes, so the state the surface already has is drawn once by
    // hand.
    redrawSending();
    redrawStatus();
    redrawItems();
}

TossbinPanelView::~TossbinPanelView() = default;

void TossbinPanelView::build(ui::PanelChrome chrome)
{
    auto* actions = new QWidget;
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_sortMenu = new QComboBox;
    m_sortMenu->setAccessibleName(u"Sort"_s);
    m_sortMenu->setFixedWidth(130);
    for (const TossbinSort sort : {TossbinSort::date, TossbinSort::size, TossbinSort::name})
        m_sortMenu->addItem(menuIcon(symbol(sort)), rawValue(sort));
    // Connected after the items are added, because the first `addItem` moves the current index
    // from -1 to 0 and would call `setSort` during the build. That first item, "Date", matches the
    // initial value of `m_sort`.
    connect(m_sortMenu, &QComboBox::currentIndexChanged, this, [this](int) {
        if (const std::optional<TossbinSort> chosen = tossbinSort(m_sortMenu->currentText()))
            setSort(*chosen);
    });
    m_reveal = headerButton(u"Reveal Folder"_s, u"folder"_s);
    m_add = headerButton(u"Add Files…"_s, u"plus"_s);
    m_add->setDefault(true);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_sortMenu, m_reveal, m_add})
        buttons->addWidget(widget, 0, Qt::AlignVCenter);
    connect(m_reveal, &QPushButton::clicked, this, &TossbinPanelView::revealFolder);
    connect(m_add, &QPushButton::clicked, this, &TossbinPanelView::addFiles);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(new ui::PanelLede(kTossbinLede.toString()));

    m_sendingRow = new QWidget;
    auto* row = new QHBoxLayout(m_sendingRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_bar = new QProgressBar;
    m_bar->setRange(0, kBarSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(160);
    m_bar->setAccessibleName(u"Sending"_s);
    row->addWidget(m_bar, 0, Qt::AlignVCenter);
    m_sendingName = new ui::TokenLabel(QString(), captionFont(), ui::QMColor::ink);
    // File names come from outside, and a label left to detect the format itself could render one
    // containing tags as rich text.
    m_sendingName->setTextFormat(Qt::PlainText);
    row->addWidget(m_sendingName, 0, Qt::AlignVCenter);
    m_percent = new ui::TokenLabel(QString(), captionFont(), ui::QMColor::inkSecondary);
    m_percent->setTextFormat(Qt::PlainText);
    row->addWidget(m_percent, 0, Qt::AlignVCenter);
    m_cancel = new QPushButton(u"Cancel"_s);
    m_cancel->setAccessibleName(u"Cancel"_s);
    // Cancel only asks the surface; the row stays until `sendingChanged` reports that no name is
    // being sent.
    connect(m_cancel, &QPushButton::clicked, &m_surface, &runtime::TossbinSurface::cancelSend);
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addWidget(m_sendingRow);

    m_status = statusLine();
    column->addWidget(m_status);
    // Left empty here: `redrawItems` puts either the grid or the empty state into this slot, and
    // the stretch after it keeps short content at the top.
    m_itemsSlot = new QVBoxLayout;
    m_itemsSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_itemsSlot);
    column->addStretch(1);

    ui::PanelScaffold::Setup frame;
    frame.title = u"Tossbin"_s;
    frame.layout = ui::PanelLayout::scrolling;
    frame.panelKey = kTossbinPanelKey.toString();
    frame.content = content;
    frame.actions = actions;
    frame.chrome = chrome;
    m_scaffold = framed(*this, m_environment, m_defaults, std::move(frame));
    // The outline is a direct child of the panel and in no layout, so it can cover everything;
    // `resizeEvent` has to give it its size.
    m_outline = new DropOutline(this);
}

void TossbinPanelView::setSort(TossbinSort sort)
{
    // Serves both the menu and outside callers. With "Date" showing, `setSort(size)` changes the
    // combo box, whose signal calls `setSort(size)` again; that inner call stores the sort and
    // redraws, and the outer one then finds `m_sort` equal and returns, so the grid is rebuilt
    // once.
    if (m_sortMenu->currentText() != rawValue(sort))
        m_sortMenu->setCurrentText(rawValue(sort));
    if (sort == m_sort)
        return;
    m_sort = sort;
    redrawItems();
}

void TossbinPanelView::redrawSending()
{
    const std::optional<QString> name = m_surface.sendingName();
    m_sendingRow->setVisible(name.has_value());
    // The bar and labels keep their old values while hidden; they are set again whenever there is
    // a name to show.
    if (!name)
        return;
    const double fraction = m_surface.sendingFraction();
    // The inner test turns NaN and negative fractions into 0 before `clamp` caps the top at 1, so
    // the bar never gets a value outside its range.
    m_bar->setValue(int(std::clamp(fraction > 0 ? fraction : 0.0, 0.0, 1.0) * kBarSteps));
    // Elided in the middle so that both the start of the name and its extension stay readable
    // within 320 pixels. The marks are made visible first, so the width is measured on the text
    // actually shown.
    m_sendingName->setText(
        QFontMetrics(captionFont()).elidedText(text::withVisibleMarks(*name), Qt::ElideMiddle, 320));
    m_percent->setText(QString::number(sendingPercent(fraction)) + u'%');
}

// Also ends a refusal message written by the desktop callback: the label goes back to the
// surface's own status, or is hidden when there is none.
void TossbinPanelView::redrawStatus()
{
    const std::optional<QString> status = m_surface.status();
    m_status->setText(status ? text::withVisibleMarks(*status) : QString());
    m_status->setVisible(status.has_value());
}

void TossbinPanelView::redrawItems()
{
    // The old cards go once control is back in the event loop: one of them may be running the
    // action that changed the list.
    dropLater(m_items);
    // `m_grid` points to the same widget as `m_items`, so it is cleared as well; otherwise `cards`
    // would walk a grid about to be deleted when the new list is empty.
    m_grid = nullptr;
    dropLater(m_empty);
    const QList<TossbinItem> items = sortedItems(m_surface.allItems(), m_sort);
    if (items.isEmpty()) {
        m_empty = deliverablesviews::emptyState(u"shippingbox"_s, kTossbinEmpty.toString());
        m_itemsSlot->addWidget(m_empty);
        return;
    }
    // The maker holds its own copy of the sorted list. Cards are made later, as they scroll into
    // sight, and an index must still mean the same item then, even if the surface's list has
    // changed meanwhile.
    m_grid = new LazyCardGrid(
        items.size(),
        [this, items](qsizetype index) -> DeliverableCard* {
            return new TossbinMacCard(m_surface, items[index], m_desktop);
        },
        150, 16);
    m_items = m_grid;
    m_itemsSlot->addWidget(m_grid);
}

QList<TossbinMacCard*> TossbinPanelView::cards() const
{
    QList<TossbinMacCard*> made;
    // The cast holds because the grid's maker in `redrawItems` creates nothing but
    // `TossbinMacCard`. While the empty state shows there is no grid, and the list is empty.
    if (m_grid)
        for (DeliverableCard* card : m_grid->madeCards())
            made.append(static_cast<TossbinMacCard*>(card));
    return made;
}

void TossbinPanelView::revealFolder()
{
    const QString folder = m_surface.folder();
    if (!folder.isEmpty())
        revealCreating(m_desktop, folder, this);
}

void TossbinPanelView::addFiles()
{
    // The hook may be unset, and calling an empty `std::function` throws. An empty answer from the
    // picker adds nothing.
    if (!m_desktop.pickFiles)
        return;
    for (const QString& file : m_desktop.pickFiles(this))
        m_surface.addFile(file);
}

void TossbinPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The folder is read again before the catalogue is announced, so the phone hears the current
    // list and not the one from the last showing. Qt also sends a show event when a minimised
    // window is restored, so this runs then too.
    m_surface.rescan();
    m_surface.announceCatalogue();
}

void TossbinPanelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_outline->setGeometry(rect());
}

void TossbinPanelView::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    // Raised each time it appears, because widgets added to the panel since would otherwise lie
    // above it.
    m_outline->setVisible(targeted);
    if (targeted)
        m_outline->raise();
}

void TossbinPanelView::dragEnterEvent(QDragEnterEvent* event)
{
    // URLs of any kind are enough to take the drag and show the outline; whether they are local
    // files is decided in `dropEvent`.
    if (!event->mimeData()->hasUrls())
        return event->ignore();
    event->acceptProposedAction();
    setDropTargeted(true);
}

void TossbinPanelView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TossbinPanelView::dragLeaveEvent(QDragLeaveEvent* event)
{
    QWidget::dragLeaveEvent(event);
    setDropTargeted(false);
}

void TossbinPanelView::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the outline has to be cleared here as well as in
    // `dragLeaveEvent`.
    setDropTargeted(false);
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return event->ignore();
    // Only local files are copied in, each through the centre; the rest are skipped.
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            m_surface.addFile(url.toLocalFile());
    event->acceptProposedAction();
}

} // namespace quillmar::deliverablesviews

#include "moc_TossbinPanelView.cpp"
