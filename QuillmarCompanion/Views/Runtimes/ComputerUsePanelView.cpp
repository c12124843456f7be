/*
 * Builds a panel of two status cards, one for this computer and one for the Lume daemon, above a
 * section that lists the virtual machines. Showing the panel, or a change of the hub's
 * reachability while it is visible, launches load(), which asks LumeClient for the list, stores
 * the outcome in m_vms and m_loadState and redraws. The redraw methods never patch old widgets:
 * they build new ones from the current state and drop the old. Starting or stopping a machine runs
 * as a task of the panel and ends in another load(), so its result arrives as a fresh set of
 * cards. One flag, m_performing, keeps that to one machine at a time. Coroutines hold QPointers,
 * because a card or the panel may be gone when an await returns.
 */
#include "QuillmarCompanion/Views/Runtimes/ComputerUsePanelView.h"

#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/ComputerUseSurface.h"

#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/AppearStagger.h"
#include "QuillmarUI/Surfaces/QMGlassCard.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "adapters/ComputerUse/LumeClient.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

#include <exception>

namespace quillmar::runtimeviews {

namespace {

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcComputerUse, "quillmar.views.computeruse")

constexpr double kStaggerDelay = 0.05;
constexpr double kTintOpacity = 0.14;

const QString kLede = QStringLiteral(
    "Two places work can drive a screen: this computer, and Lume-backed macOS/Linux VM sandboxes. Every tool call "
    "either one makes is gated through the MCP approval bridge \u2014 this panel is where you watch and steer the "
    "machines themselves.");

// Scales the token's own alpha instead of replacing it, so a translucent token gets fainter still:
// alpha 1.0 becomes 0.14 and alpha 0.5 becomes 0.07.
QColor tinted(const ui::QMColorToken& token)
{
    QColor colour = token.resolve();
    colour.setAlphaF(colour.alphaF() * kTintOpacity);
    return colour;
}

// A symbol and its title, in one colour.
QWidget* symbolTitle(const QString& symbol, const QString& title, ui::QMType role, const ui::QMColorToken& colour,
                     QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QFont font = ui::QMTypography::font(role);
    // The symbol's size follows the title's font: a line height of 20 gives a symbol of 16.
    row->addWidget(new ui::SymbolMark(symbol, QFontMetricsF(font).height() * 0.8, colour, 0, box), 0, Qt::AlignVCenter);
    row->addWidget(plainTextLabel(title, role, colour, box));
    // The trailing stretch takes the spare width, so symbol and title stay together at the left.
    row->addStretch(1);
    return box;
}

// The "BETA" capsule of the header.
class BetaBadge final : public QWidget {
public:
    explicit BetaBadge(QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 2, 4, 2);
        auto* label = plainTextLabel(ui::QMTypography::displayText(ui::QMType::statusWord, QStringLiteral("BETA")),
                                 ui::QMType::statusWord, ui::QMColor::accent, this);
        row->addWidget(label);
        setAccessibleName(QStringLiteral("Beta"));
        // Fixed in both directions, the badge keeps the size its layout asks for: the label plus 4
        // at each side and 2 above and below.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = ui::QMColor::accent.resolve();
        fill.setAlphaF(0.15);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        const QRectF box = QRectF(rect());
        // A corner radius of half the height makes the ends full half circles, whatever height the
        // font gives.
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
};

// A tinted glass card of one row: a status dot of the colour, then a column of texts (the caller
// fills it) that takes the free width, then 8 of space before what the caller adds to the row.
struct StatusCard {
    ui::QMGlassCard* card;
    QWidget* inner;
    QHBoxLayout* row;
    QVBoxLayout* texts;
    ui::StatusDot* dot;
};

// One colour token serves both the dot and the faint tint of the glass, so the two cannot disagree
// about the state.
StatusCard statusCard(ui::QMEnvironment& environment, const ui::QMColorToken& colour, bool pulses)
{
    auto* card = new ui::QMGlassCard(environment, tinted(colour));
    auto* inner = new QWidget(card);
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    auto* dot = new ui::StatusDot(environment, colour.resolve(), 10, pulses, inner);
    row->addWidget(dot, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Stretch 1 gives the texts the free width; what a caller appends to the row afterwards is
    // pushed to the right edge.
    row->addLayout(texts, 1);
    row->addSpacing(8);
    card->setContent(inner);
    return {card, inner, row, texts, dot};
}

// Swaps the one widget a slot holds for another; the old one goes once the event loop is back
// (it may be the sender of what asked for this).
void replaceIn(QVBoxLayout* slot, QWidget*& current, QWidget* next)
{
    if (current) {
        // Removing a widget from a layout does not hide it, so without this the old card would
        // stay painted under the new one until its deferred deletion.
        current->hide();
        slot->removeWidget(current);
        current->deleteLater();
    }
    // The caller's pointer is updated through the reference, so the next swap finds this widget.
    // On the first call the pointer is null and the widget is just added.
    current = next;
    slot->addWidget(next);
}

} // namespace

// --- VMCard

VMCard::VMCard(ComputerUsePanelView& panel, VMDescriptor vm, QWidget* parent)
    : QWidget(parent), m_panel(panel), m_vm(std::move(vm))
{
    setAttribute(Qt::WA_Hover);
    const ui::QMColorToken& colour = stateColor(m_vm.state);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    m_dot = new ui::StatusDot(panel.environment(), colour.resolve(), 10, isRunning(m_vm.state), this);
    head->addWidget(m_dot, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    QFont nameFont = ui::QMTypography::font(ui::QMType::workerName);
    nameFont.setWeight(QFont::DemiBold);
    auto* name = new ui::TokenLabel(plainLine(m_vm.name), nameFont, ui::QMColor::ink, this);
    // A label guesses by default whether its text is markup. A machine's name comes from outside,
    // so plain text is forced and a name such as "<b>x</b>" shows with its brackets.
    name->setTextFormat(Qt::PlainText);
    titles->addWidget(name);
    const QString title = plainLine(stateTitle(m_vm.state));
    m_state = plainTextLabel(ui::QMTypography::displayText(ui::QMType::statusWord, title), ui::QMType::statusWord, colour,
                         this);
    // The label shows the form displayText gives the title, while assistive tools read the title
    // itself.
    m_state->setAccessibleName(title);
    titles->addWidget(m_state);
    head->addLayout(titles);
    head->addStretch(1);
    // Read once and captured by the click handler below, so the button's action always matches its
    // caption for the life of the card.
    const bool running = isRunning(m_vm.state);
    m_chip = running ? new CapsuleButton(QStringLiteral("Stop"), ui::QMColor::danger, CapsuleButton::Style::bordered,
                                         CapsuleButton::Size::small, QStringLiteral("stop.fill"), this)
                     : new CapsuleButton(QStringLiteral("Start"), ui::QMColor::positive,
                                         CapsuleButton::Style::bordered, CapsuleButton::Size::small,
                                         QStringLiteral("play.fill"), this);
    m_chip->setAccessibleName((running ? u"Stop "_s : u"Start "_s) + plainLine(m_vm.name));
    connect(m_chip, &QAbstractButton::clicked, this, [this, running] { perform(running ? Action::stop : Action::start); });
    head->addWidget(m_chip, 0, Qt::AlignVCenter);
    m_spinner = new Spinner(panel.environment(), 14, this);
    // Chip and spinner share the end of the row, and setBusy shows one or the other.
    m_spinner->hide();
    head->addWidget(m_spinner, 0, Qt::AlignVCenter);
    column->addLayout(head);
    column->addWidget(new ui::HairlineRule(Qt::Horizontal, this));

    // Makes one column of label over value and also records the pair in m_facts, which factTexts
    // reads back. Network values use the code font and can be selected with the mouse, so an
    // address can be copied; the other values cannot.
    const auto factColumn = [this](QWidget* parent, const QString& label, const QString& symbol, const QString& value,
                                   bool network) {
        auto* fact = new QWidget(parent);
        auto* stack = new QVBoxLayout(fact);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        stack->addWidget(symbolTitle(symbol, label, ui::QMType::metadata, ui::QMColor::inkTertiary(), fact));
        auto* shown = network ? plainTextLabel(value, ui::QMType::diffCode, ui::QMColor::inkSecondary, fact)
                              : plainTextLabel(value, ui::QMType::body, ui::QMColor::ink, fact);
        if (network)
            shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(shown);
        m_facts.append({label, value});
        return fact;
    };
    // OS, CPU and RAM always have a column, with this dash for a value the daemon did not give.
    // Disk and display, and the network row below, appear only when there is something to show.
    const QString dash = QStringLiteral("\u2014");
    auto* facts = new QHBoxLayout;
    facts->setSpacing(24);
    facts->addWidget(factColumn(this, QStringLiteral("OS"), QStringLiteral("cpu"),
                                m_vm.os ? plainLine(*m_vm.os) : dash, false), 0, Qt::AlignTop);
    facts->addWidget(factColumn(this, QStringLiteral("CPU"), QStringLiteral("square.stack.3d.up"),
                                coresText(m_vm.cpuCount), false), 0, Qt::AlignTop);
    facts->addWidget(factColumn(this, QStringLiteral("RAM"), QStringLiteral("memorychip"),
                                m_vm.memorySize ? plainLine(*m_vm.memorySize) : dash, false), 0, Qt::AlignTop);
    if (m_vm.diskSize)
        facts->addWidget(factColumn(this, QStringLiteral("Disk"), QStringLiteral("internaldrive"),
                                    plainLine(*m_vm.diskSize), false), 0, Qt::AlignTop);
    if (m_vm.display)
        facts->addWidget(factColumn(this, QStringLiteral("Display"), QStringLiteral("display"),
                                    plainLine(*m_vm.display), false), 0, Qt::AlignTop);
    facts->addStretch(1);
    column->addLayout(facts);

    // Either value is enough for the row. With neither, the row is not created and the card ends
    // at the facts.
    if (m_vm.ipAddress || m_vm.vncUrl) {
        m_network = new QWidget(this);
        auto* network = new QHBoxLayout(m_network);
        network->setContentsMargins(0, 0, 0, 0);
        network->setSpacing(24);
        if (m_vm.ipAddress)
            network->addWidget(factColumn(m_network, QStringLiteral("IP"), QStringLiteral("network"),
                                          plainLine(*m_vm.ipAddress), true));
        if (m_vm.vncUrl)
            network->addWidget(factColumn(m_network, QStringLiteral("VNC"),
                                          QStringLiteral("rectangle.inset.filled.on.rectangle"),
                                          plainLine(*m_vm.vncUrl), true));
        network->addStretch(1);
        column->addWidget(m_network);
    }
    // A card may be built while another machine's start or stop is still running, as load()
    // redraws before the flag is cleared. Such a card must begin with its chip off;
    // setPerforming(false) turns it on later.
    setChipEnabled(!panel.isPerforming());
}

// The match ignores case. "Running" is positive, "stopping" is idle, and a text that merely
// contains "error", such as "boot error", is negative. Any other state, for example
// "provisioning", gets the faint colour.
const ui::QMColorToken& VMCard::stateColor(const QString& state)
{
    const QString lower = text::lowercased(state);
    if (lower == u"running")
        return ui::QMColor::positive;
    if (lower == u"stopped" || lower == u"stopping")
        return ui::QMColor::idle;
    if (lower.contains(u"error"))
        return ui::QMColor::negative;
    return ui::QMColor::mutedFaint;
}

// The whole text must match apart from case. This decides the pulsing dot and whether the card
// offers Stop or Start, so a state like "stopping" offers Start.
bool VMCard::isRunning(const QString& state)
{
    return text::lowercased(state) == u"running";
}

// Lowercases the text, then raises the first character after each space: "powered OFF" becomes
// "Powered Off". Only spaces begin a word, so "not_ready" becomes "Not_ready".
QString VMCard::stateTitle(const QString& state)
{
    QString out = text::lowercased(state);
    bool wordStart = true;
    for (QChar& c : out) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return out;
}

// No count gives a dash, 1 gives "1 core", and other numbers, 0 included, take the plural: "4
// cores".
QString VMCard::coresText(const std::optional<qint64>& count)
{
    if (!count)
        return QStringLiteral("\u2014");
    return QString::number(*count) + (*count == 1 ? u" core"_s : u" cores"_s);
}

void VMCard::perform(Action action)
{
    // The panel's flag also stops a click on this card while another card's machine is starting or
    // stopping.
    if (m_busy || m_panel.isPerforming())
        return;
    // Both flags are set before the task is launched, so a second click finds them already up, and
    // cards built while the task runs see the panel as performing.
    setBusy(true);
    m_panel.setPerforming(true);
    // The task belongs to the panel, not to this card, because the reload at its end replaces the
    // card.
    m_panel.tasks().launch(QStringLiteral("computer use: machine start or stop"),
                           run(QPointer(this), QPointer(&m_panel), action));
}

// Static, with guarded pointers instead of this, since the card and the panel can each be deleted
// while a request is under way. Both are used unchecked only before the first await.
QCoro::Task<void> VMCard::run(QPointer<VMCard> card, QPointer<ComputerUsePanelView> panel, Action action)
{
    computeruse::LumeClient client;
    client.baseURL = panel->hub().virtualMachineService();
    // Copied out now: the card may no longer exist when the name is needed for the log.
    const QString name = card->m_vm.name;
    // The error leaves the handler as text because co_await is not allowed inside a catch block,
    // and the reload below has to happen after success and failure alike.
    std::optional<QString> failure;
    try {
        if (action == Action::start) {
            // Named before the await: GCC 12 destroys a braced temporary in an awaited call twice.
            const computeruse::LumeClient::RunOptions options{
                .noDisplay = true, .sharedDirectories = {}, .clipboard = true};
            co_await client.run(name, options);
        } else
            co_await client.stop(name);
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    // Nothing is shown for a failure: the listing that follows shows the machine as it is.
    if (failure)
        qCInfo(lcComputerUse).noquote() << u"the machine " + text::loggable(name) + u" did not "
                                               + (action == Action::start ? u"start: "_s : u"stop: "_s)
                                               + text::loggable(*failure);
    // The list is reloaded while the panel still counts as performing. If the flag were cleared
    // first, the old cards, with the state from before the action, would be clickable until the
    // new list came.
    if (panel)
        co_await panel->load();
    // Checked again, as the panel may have been closed during the reload. Clearing the flag
    // enables the chips of the cards the reload just made.
    if (panel)
        panel->setPerforming(false);
    // The reload's redraw has discarded this card, so the pointer is usually null by now. It can
    // still be set when the daemon became unreachable, since load() then ends without waiting and
    // the deletion is still pending.
    if (card)
        card->setBusy(false);
}

void VMCard::setBusy(bool busy)
{
    m_busy = busy;
    m_chip->setVisible(!busy);
    m_spinner->setVisible(busy);
}

// Used for the wait on another card's machine: the chip stays visible but off, whereas setBusy
// replaces it with the spinner.
void VMCard::setChipEnabled(bool enabled)
{
    m_chip->setEnabled(enabled);
}

// Gives the facts in the order they were added, each as label and value, for example "CPU: 4
// cores". Facts left out of the card are missing here too.
QStringList VMCard::factTexts() const
{
    QStringList texts;
    for (const auto& [label, value] : m_facts)
        texts.append(label + u": " + value);
    return texts;
}

void VMCard::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QWidget::enterEvent(event);
}

void VMCard::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QWidget::leaveEvent(event);
}

void VMCard::paintEvent(QPaintEvent*)
{
    if (!m_hovering)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = ui::QMColor::accent.resolve();
    border.setAlphaF(0.35);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the 1-wide line inside the card: at width 200 the path runs from
    // 0.5 to 199.5 and the stroke covers 0 to 200. Without it the outer half would be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// --- ComputerUsePanelView

ComputerUsePanelView::ComputerUsePanelView(Setup setup, QWidget* parent)
    : QWidget(parent), m_hub(setup.hub), m_environment(setup.environment),
      m_makeStartSheet(std::move(setup.makeStartSheet))
{
    // Made without a parent; it is handed to the scaffold through frame.content below.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* header = new QWidget(content);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(4);
    headerColumn->addWidget(symbolTitle(QStringLiteral("flask.fill"),
                                        QStringLiteral("Experimental for now \u2014 expect rough edges while we harden it."),
                                        ui::QMType::metadata, ui::QMColor::accent, header));
    headerColumn->addWidget(new ui::PanelLede(kLede, header));
    column->addWidget(header);

    // Makes a permanent holder with its own layout. Redraws swap only what is inside a holder, so
    // the order of the blocks and the entrance effect applied to each holder survive them.
    const auto slot = [&](QWidget*& holder) {
        holder = new QWidget(content);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        column->addWidget(holder);
        return layout;
    };
    QWidget* computerSlot = nullptr;
    QWidget* lumeSlot = nullptr;
    m_computerColumn = slot(computerSlot);
    (void)slot(lumeSlot);
    // Despite its name this is the holder of the Lume card, not the card; redrawLume looks up the
    // current card in its layout.
    m_lumeCard = lumeSlot;
    m_sectionColumn = slot(m_section);
    column->addStretch(1);
    // The positions run from 0 for the header to 3 for the machine section, so the blocks enter
    // from top to bottom.
    int index = 0;
    for (QWidget* block : {header, computerSlot, lumeSlot, m_section})
        ui::AppearStagger::apply(block, index++, kStaggerDelay, m_environment);

    ui::PanelScaffold::Setup frame;
    frame.title = QStringLiteral("Computer Use");
    frame.layout = ui::PanelLayout::scrolling;
    frame.panelKey = QStringLiteral("computerUse");
    frame.content = content;
    frame.actions = new BetaBadge(nullptr);
    frame.chrome = setup.chrome;
    m_scaffold = new ui::PanelScaffold(m_environment, setup.defaults, std::move(frame), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scaffold);

    connect(&m_hub, &runtime::ComputerUseHub::peekabooReadinessChanged, this, &ComputerUsePanelView::redrawComputer);
    // Card and section are redrawn even while the panel is hidden, but the daemon is asked only
    // when it is visible. A hidden panel catches up in showEvent.
    connect(&m_hub, &runtime::ComputerUseHub::computerUseReachableChanged, this, [this] {
        redrawLume();
        redrawSection();
        if (isVisible())
            m_tasks.launch(QStringLiteral("computer use: machine list"), load());
    });
    // Fills the three holders from what the hub knows already, so the panel has content before the
    // first show or signal.
    redrawComputer();
    redrawLume();
    redrawSection();
}

ComputerUsePanelView::~ComputerUsePanelView() = default;

void ComputerUsePanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Only a show made by the application starts a new listing and probe.
    if (event->spontaneous())
        return;
    m_tasks.launch(QStringLiteral("computer use: machine list"), load());
    m_tasks.launch(QStringLiteral("computer use: screen tool probe"), refreshPeekabooReadiness());
}

// Takes m_loadState through loading to loaded or failed, or straight to idle when the daemon is
// unreachable. loadEnded comes last on each of these paths, after the redraws, so a listener finds
// the final widgets. If the panel is deleted during the request, nothing is emitted.
QCoro::Task<void> ComputerUsePanelView::load()
{
    const QPointer<ComputerUsePanelView> self(this);
    if (!m_hub.computerUseReachable()) {
        // The machines of an earlier listing are dropped, so they cannot reappear as current when
        // the daemon comes back.
        m_vms.clear();
        m_loadState = LoadState::idle;
        redrawLume();
        redrawSection();
        Q_EMIT loadEnded();
        co_return;
    }
    // Set before the redraws, which read it: redrawLume turns the refresh button off and
    // redrawSection shows the spinner.
    m_loadState = LoadState::loading;
    redrawLume();
    redrawSection();
    computeruse::LumeClient client;
    client.baseURL = m_hub.virtualMachineService();
    // Having no value means the request failed, while an empty list is a success: the first leads
    // to "Couldn't list VMs", the second to "No virtual machines yet".
    std::optional<QList<VMDescriptor>> listed;
    QString failure;
    try {
        listed = co_await client.list();
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    // This must come before any member is touched, because the await may have outlived the panel.
    if (!self)
        co_return;
    if (listed) {
        m_vms = std::move(*listed);
        m_loadState = LoadState::loaded;
    } else {
        m_vms.clear();
        m_loadState = LoadState::failed;
        m_failure = failure;
    }
    redrawLume();
    redrawSection();
    Q_EMIT loadEnded();
}

// The probe's result is not read here. It reaches the card through the hub's
// peekabooReadinessChanged signal; readinessProbed tells only that the probe ended, whether or not
// anything changed.
QCoro::Task<void> ComputerUsePanelView::refreshPeekabooReadiness()
{
    const QPointer<ComputerUsePanelView> self(this);
    const QPointer<runtime::ComputerUseHub> hub(&m_hub);
    co_await hub->refreshPeekabooReadiness();
    if (self)
        Q_EMIT self->readinessProbed();
}

void ComputerUsePanelView::startWorker()
{
    if (!m_makeStartSheet)
        return;
    // One sheet at a time: another click brings the open one to the front.
    if (m_startSheet) {
        m_startSheet->raise();
        m_startSheet->activateWindow();
        return;
    }
    QDialog* sheet = m_makeStartSheet(window());
    // The sheet frees itself however it is closed, as finished is emitted for accepting and
    // rejecting alike.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    m_startSheet = sheet;
    // open() returns at once and blocks only the window the sheet belongs to, so the panel's tasks
    // go on meanwhile.
    sheet->open();
}

// Reaches the cards that exist now; a card created later reads isPerforming() in its constructor.
// Both are needed, because the list is rebuilt in the middle of an action.
void ComputerUsePanelView::setPerforming(bool performing)
{
    m_performing = performing;
    for (VMCard* card : std::as_const(m_cards))
        card->setChipEnabled(!performing);
}

void ComputerUsePanelView::redrawComputer()
{
    using Kind = computeruse::PeekabooHost::Readiness::Kind;
    const std::optional<computeruse::PeekabooHost::Readiness> readiness = m_hub.peekabooReadiness();
    const bool ready = readiness && readiness->isReady();
    // Three cases: no answer yet is caution, ready is positive with a pulsing dot, and an answer
    // other than ready is idle.
    const ui::QMColorToken& colour =
        !readiness ? ui::QMColor::caution : (ready ? ui::QMColor::positive : ui::QMColor::idle);

    const StatusCard shown = statusCard(m_environment, colour, ready);
    QWidget* inner = shown.inner;
    QHBoxLayout* row = shown.row;
    QVBoxLayout* texts = shown.texts;
    m_computerDot = shown.dot;
    texts->addWidget(plainTextLabel(QStringLiteral("This computer"), ui::QMType::sectionHeader, ui::QMColor::ink, inner));
    m_readiness = plainTextLabel(readiness ? readiness->message() : QStringLiteral("Checking for Peekaboo\u2026"),
                             ui::QMType::metadata, ui::QMColor::inkSecondary, inner);
    m_readiness->setWordWrap(true);
    texts->addWidget(m_readiness);
    // These labels belong to the card about to be replaced, so the pointers must go before the old
    // card does.
    m_permissionLines.clear();
    if (readiness && readiness->kind == Kind::missingPermissions) {
        for (const computeruse::PeekabooHost::Permission& permission : readiness->missing) {
            // A permission without instructions gets no line: of three missing permissions with
            // one such, two lines are shown.
            if (!permission.grantInstructions)
                continue;
            auto* line = plainTextLabel(plainLine(*permission.grantInstructions), ui::QMType::metadata,
                                    ui::QMColor::inkTertiary(), inner);
            line->setWordWrap(true);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            texts->addWidget(line);
            m_permissionLines.append(line);
        }
    }
    // Reset on each redraw and set again only when ready, so the pointer does not keep naming a
    // label of the old card. m_startWorker below follows the same rule.
    m_approval = nullptr;
    if (ready) {
        m_approval = plainTextLabel(
            QStringLiteral("Every action asks first \u2014 each tool call becomes an approval on your phone."),
            ui::QMType::metadata, ui::QMColor::inkTertiary(), inner);
        m_approval->setWordWrap(true);
        texts->addWidget(m_approval);
    }
    m_startWorker = nullptr;
    // Being ready is not enough: without a factory for the sheet, startWorker would do nothing, so
    // the button is left out.
    if (ready && m_makeStartSheet) {
        m_startWorker = new CapsuleButton(QStringLiteral("Start a worker\u2026"), ui::QMColor::accent,
                                          CapsuleButton::Style::prominent, CapsuleButton::Size::small, {}, inner);
        connect(m_startWorker, &QAbstractButton::clicked, this, &ComputerUsePanelView::startWorker);
        row->addWidget(m_startWorker, 0, Qt::AlignVCenter);
    }
    m_recheck = new ui::SymbolButton(QStringLiteral("arrow.clockwise"), 13, ui::QMColor::accent, 2, inner);
    m_recheck->setToolTip(QStringLiteral("Re-check Peekaboo and its permissions"));
    m_recheck->setAccessibleName(QStringLiteral("Re-check Peekaboo and its permissions"));
    connect(m_recheck, &QAbstractButton::clicked, this, [this] {
        m_tasks.launch(QStringLiteral("computer use: screen tool probe"), refreshPeekabooReadiness());
    });
    row->addWidget(m_recheck, 0, Qt::AlignVCenter);
    // The swap comes last, when the new card is complete.
    replaceIn(m_computerColumn, m_computerCard, shown.card);
}

void ComputerUsePanelView::redrawLume()
{
    const bool reachable = m_hub.computerUseReachable();
    const ui::QMColorToken& colour = reachable ? ui::QMColor::positive : ui::QMColor::idle;
    const StatusCard shown = statusCard(m_environment, colour, reachable);
    QWidget* inner = shown.inner;
    QVBoxLayout* texts = shown.texts;
    m_lumeDot = shown.dot;
    m_lumeTitle = plainTextLabel(reachable ? QStringLiteral("Lume reachable") : QStringLiteral("Lume daemon not running"),
                             ui::QMType::sectionHeader, ui::QMColor::ink, inner);
    texts->addWidget(m_lumeTitle);
    m_lumeMessage = plainTextLabel(
        reachable ? u"Connected to the local Lume daemon on "_s + plainLine(m_hub.virtualMachineService().authority())
                        + u'.'
                  : QStringLiteral("Start it with `lume serve` in a terminal, then this panel lists the VMs."),
        ui::QMType::metadata, ui::QMColor::inkSecondary, inner);
    m_lumeMessage->setWordWrap(true);
    texts->addWidget(m_lumeMessage);
    m_refresh = nullptr;
    if (reachable) {
        m_refresh = new ui::SymbolButton(QStringLiteral("arrow.clockwise"), 13, ui::QMColor::accent, 2, inner);
        m_refresh->setToolTip(QStringLiteral("Refresh VM list"));
        m_refresh->setAccessibleName(QStringLiteral("Refresh VM list"));
        // load() redraws this card when it begins and again when it ends, which turns the button
        // off and on around the request.
        m_refresh->setEnabled(m_loadState != LoadState::loading);
        connect(m_refresh, &QAbstractButton::clicked, this,
                [this] { m_tasks.launch(QStringLiteral("computer use: machine list"), load()); });
        shown.row->addWidget(m_refresh, 0, Qt::AlignVCenter);
    }
    // The cast holds because the constructor's slot helper gives each holder a QVBoxLayout.
    auto* slotLayout = static_cast<QVBoxLayout*>(m_lumeCard->layout());
    // The layout holds one card at most, and none on the first draw. The pointer is a local, so it
    // is looked up anew each time instead of being kept in a member.
    QWidget* current = slotLayout->count() > 0 ? slotLayout->itemAt(0)->widget() : nullptr;
    replaceIn(slotLayout, current, shown.card);
}

void ComputerUsePanelView::redrawSection()
{
    // Deletion is deferred because this may run inside a click on one of these parts, such as "Try
    // again". The machine cards are among the parts, so m_cards is only cleared and nothing is
    // deleted twice.
    for (QWidget* part : std::as_const(m_sectionParts)) {
        part->hide();
        m_sectionColumn->removeWidget(part);
        part->deleteLater();
    }
    m_sectionParts.clear();
    m_cards.clear();
    m_tryAgain = nullptr;
    // Each part must be added through here: m_sectionParts is what the next redraw removes and
    // what sectionTexts reads.
    const auto add = [this](QWidget* part) {
        m_sectionColumn->addWidget(part);
        m_sectionParts.append(part);
    };
    // Puts a widget made without a parent into a box with margins, and returns the layout too so
    // the caller can add more lines below it.
    const auto padded = [this](QWidget* part) {
        auto* box = new QWidget(m_section);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(2);
        part->setParent(box);
        layout->addWidget(part);
        return std::pair{box, layout};
    };

    // Tested before the load state, so an unreachable daemon hides any earlier list or error.
    if (!m_hub.computerUseReachable()) {
        auto [box, layout] = padded(symbolTitle(QStringLiteral("moon.zzz"), QStringLiteral("No VMs to show"),
                                                ui::QMType::sectionHeader, ui::QMColor::ink, nullptr));
        layout->setSpacing(8);
        auto* text = plainTextLabel(QStringLiteral("The VM list, state, and Start/Stop controls appear here once the Lume "
                                               "daemon is reachable. Run `lume serve` to bring it up."),
                                ui::QMType::body, ui::QMColor::inkSecondary, box);
        text->setWordWrap(true);
        layout->addWidget(text);
        add(box);
        return;
    }
    m_sectionColumn->setSpacing(8);
    add(plainTextLabel(ui::QMTypography::displayText(ui::QMType::statusWord, QStringLiteral("VIRTUAL MACHINES")),
                   ui::QMType::statusWord, ui::QMColor::inkSecondary, m_section));
    switch (m_loadState) {
    case LoadState::loading: {
        auto* box = new QWidget(m_section);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(8);
        row->addWidget(new Spinner(m_environment, 14, box));
        row->addWidget(plainTextLabel(QStringLiteral("Querying the Lume daemon\u2026"), ui::QMType::body,
                                  ui::QMColor::inkSecondary, box));
        row->addStretch(1);
        add(box);
        return;
    }
    case LoadState::failed: {
        auto* card = new ui::QMGlassCard(m_environment, tinted(ui::QMColor::negative));
        auto* inner = new QWidget(card);
        auto* stack = new QVBoxLayout(inner);
        stack->setContentsMargins(16, 16, 16, 16);
        stack->setSpacing(4);
        stack->addWidget(symbolTitle(QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Couldn't list VMs"),
                                     ui::QMType::sectionHeader, ui::QMColor::negative, inner));
        auto* text = plainTextLabel(plainLine(m_failure), ui::QMType::metadata, ui::QMColor::inkSecondary, inner);
        text->setWordWrap(true);
        stack->addWidget(text);
        stack->addSpacing(2);
        m_tryAgain = new CapsuleButton(QStringLiteral("Try again"), ui::QMColor::accent, CapsuleButton::Style::bordered,
                                       CapsuleButton::Size::small, {}, inner);
        connect(m_tryAgain, &QAbstractButton::clicked, this,
                [this] { m_tasks.launch(QStringLiteral("computer use: machine list"), load()); });
        stack->addWidget(m_tryAgain, 0, Qt::AlignLeft);
        card->setContent(inner);
        add(card);
        return;
    }
    // Both go on to the list. In the idle state m_vms is empty, so the text for no machines is
    // shown until a load begins.
    case LoadState::idle:
    case LoadState::loaded:
        break;
    }
    if (m_vms.isEmpty()) {
        auto [box, layout] = padded(plainTextLabel(QStringLiteral("No virtual machines yet"), ui::QMType::body,
                                               ui::QMColor::ink, nullptr));
        auto* text = plainTextLabel(QStringLiteral("A computer-use runtime provisions a VM on demand; created machines show "
                                               "up here."),
                                ui::QMType::metadata, ui::QMColor::inkSecondary, box);
        text->setWordWrap(true);
        layout->addWidget(text);
        add(box);
        return;
    }
    int index = 0;
    for (const VMDescriptor& vm : std::as_const(m_vms)) {
        auto* card = new VMCard(*this, vm, m_section);
        // The section itself enters with a stagger: a second effect inside it would not paint.
        (void)index;
        // Listed in m_cards as well, so setPerforming can reach the chips.
        m_cards.append(card);
        add(card);
    }
}

QStringList ComputerUsePanelView::sectionTexts() const
{
    QStringList texts;
    for (QWidget* part : m_sectionParts) {
        // A machine card adds only its name as stored, not the texts of its labels; that is why it
        // is tested before the general case. With machines "a" and "b" the result is the section's
        // heading, "a", "b".
        if (const auto* card = qobject_cast<const VMCard*>(part)) {
            texts.append(card->vm().name);
            continue;
        }
        if (const auto* label = qobject_cast<const QLabel*>(part)) {
            texts.append(label->text());
            continue;
        }
        // The remaining parts are boxes and the failure card, whose labels are nested, so they are
        // searched at any depth.
        for (const QLabel* label : part->findChildren<QLabel*>())
            texts.append(label->text());
    }
    return texts;
}

} // namespace quillmar::runtimeviews

#include "moc_ComputerUsePanelView.cpp"
