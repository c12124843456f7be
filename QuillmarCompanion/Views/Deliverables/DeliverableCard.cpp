/*
 * Draws a deliverable as a card and supplies the desktop actions and small widgets used around it.
 * `DesktopHooks::system` builds the actions as plain function values. Opening can fail twice over:
 * at once, by returning false, or later, when the started opener ends with an error;
 * `sayingRefusals` routes both to one message through the shared `refusedLater` slot. `revealIn`
 * asks the file manager to select an item and falls back to opening the folder. The card's height
 * is computed in `heightAt` and its parts are placed in `resizeEvent`; both use the same constants
 * and rounding and must be changed together.
 */
#include "QuillmarCompanion/Views/Deliverables/DeliverableCard.h"

#include "QuillmarUI/Components/MiddleCut.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMFileGlyph.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Coding/Text.h"

#include <QAbstractButton>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::deliverablesviews {

namespace {

// These distances enter both `heightAt` and `resizeEvent`; a gap added in only one of them would
// leave the size line cut off or floating.
constexpr int kPadding = 8;
constexpr int kGap = 4;
// Width over height of the tile: 144 across gives 144 / 1.4 = 102.9, rounded to 103 high.
constexpr double kTileRatio = 1.4;
constexpr double kRadius = 12;
constexpr int kBadgeInset = 6;

// The footnote's size at medium weight, in small capitals with digits of one width.
QFont sizeFont()
{
    QFont font = ui::QMTypography::font(ui::QMType::metadata);
    font.setWeight(QFont::Medium);
    font.setCapitalization(QFont::SmallCaps);
    return font;
}

QFont badgeFont()
{
    // The size is given in pixels, to stay level with the badge's symbol, which is also 10 high;
    // the family is the application's own.
    QFont font;
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The two lines of a name and the line of a size.
int nameHeight()
{
    // Must match the fixed height `TwoLineName` gives itself, since `heightAt` counts with this
    // value while `resizeEvent` uses the widget's real height.
    return 2 * QFontMetrics(captionFont()).lineSpacing();
}

// As high as the size's label would make itself: measured once for each font it is set in.
int sizeHeight()
{
    // Building a label for every height query would be costly while a layout tries widths. The
    // font's key is the index, so a changed font is measured anew. There is no lock: like all
    // widget code, this runs on the GUI thread.
    static QHash<QString, int> heights;
    const QFont font = sizeFont();
    const auto known = heights.constFind(font.key());
    if (known != heights.constEnd())
        return *known;
    // Any byte count would do, as the height of a single line does not depend on its digits.
    ui::TokenLabel probe(byteCount(0), font, ui::QMColor::inkSecondary);
    probe.setTextFormat(Qt::PlainText);
    return *heights.insert(font.key(), probe.sizeHint().height());
}

// The file manager's interface on the session bus, and how long its answer is awaited (a file
// manager the bus starts for the call answers once it runs).
constexpr QStringView kFileManagerService = u"org.freedesktop.FileManager1";
constexpr QStringView kFileManagerPath = u"/org/freedesktop/FileManager1";
// In milliseconds. After ten seconds without an answer the call counts as failed and `showItems`
// takes its other way.
constexpr int kFileManagerTimeout = 10000;

// Asks the file manager to show the item selected, without blocking. `otherwise` runs at once when
// there is no connection or no context, and later when the call comes back with an error. If the
// context is destroyed first, the answer is dropped and `otherwise` is not called.
void showItems(QDBusConnection& bus, const QUrl& item, QObject* context, const std::function<void()>& otherwise)
{
    if (!bus.isConnected() || !context)
        return otherwise();
    // The service name is passed a second time as the interface name, because this D-Bus interface
    // has the same name as its service.
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService.toString(), kFileManagerPath.toString(),
                                                       kFileManagerService.toString(), QStringLiteral("ShowItems"));
    // The file's URI, and no startup notification of ours to hand on.
    call << QStringList{item.toString(QUrl::FullyEncoded)} << QString();
    // The context becomes the watcher's parent, which ties the pending answer to the life of
    // whoever asked.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeout), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, otherwise] {
        // Deleted later because the watcher is still emitting this very signal.
        watcher->deleteLater();
        if (watcher->isError())
            otherwise();
    });
}

// Hands a local file or folder to xdg-open and reads its exit status: it starts whatever the
// desktop opens with and ends, with a failure when nothing answers ("no method available").
// The process is not ended from here (what it started may be the user's file manager); it is
// dropped once it ends. Without xdg-open, `QDesktopServices`, which says only whether its
// opener started.
bool openWatched(const QUrl& url, const std::shared_ptr<std::function<void(const QUrl&)>>& refused)
{
    // Other kinds of address are refused here, so the opener is only ever handed a path on this
    // computer.
    if (!url.isLocalFile())
        return false;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return QDesktopServices::openUrl(url);
    // Without a parent, since it has to outlive this call. It frees itself in one of the two
    // handlers below: when it ends, or when it could not start.
    auto* process = new QProcess;
    process->setProgram(opener);
    // An absolute path: never read as an option.
    process->setArguments({QFileInfo(url.toLocalFile()).absoluteFilePath()});
    // With all three streams on the null device, the opener and whatever it starts neither read
    // the application's input nor fill its output, and no unread text gathers in the process
    // object.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Held weakly: once the hooks' owner (the panel) is gone, a late refusal goes unsaid.
    const std::weak_ptr<std::function<void(const QUrl&)>> sink = refused;
    // Both conditions are needed: the slot may be gone, or it may still be empty because nobody
    // has set a message through `sayingRefusals`.
    const auto tell = [sink, url] {
        if (const auto said = sink.lock(); said && *said)
            (*said)(url);
    };
    QObject::connect(process, &QProcess::finished, process, [process, tell](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        // A crash counts as a refusal as well, whatever exit code comes with it.
        if (status != QProcess::NormalExit || code != 0)
            tell();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, tell](QProcess::ProcessError error) {
        // Other errors, such as a crash, are followed by `finished`, which already tells and
        // cleans up; acting on them here too would report the refusal twice. A failed start never
        // reaches `finished`.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        tell();
    });
    process->start();
    // True means only that the opener was launched. A refusal found out later arrives through
    // `tell`.
    return true;
}

} // namespace

DesktopHooks DesktopHooks::system()
{
    return system(QDBusConnection::sessionBus());
}

DesktopHooks DesktopHooks::system(QDBusConnection sessionBus)
{
    // The slot starts empty. The returned hooks hold it strongly, while `open` keeps only a weak
    // pointer, so copying `open` alone, as `revealIn` does, does not prolong its life.
    auto refused = std::make_shared<std::function<void(const QUrl&)>>();
    return DesktopHooks{
        .open = [sink = std::weak_ptr(refused)](const QUrl& url) { return openWatched(url, sink.lock()); },
        .pickFiles =
            [](QWidget* parent) {
                QFileDialog dialog(parent);
                // Several existing files can be chosen. The dialog runs its own event loop until
                // it closes, and cancelling yields an empty list.
                dialog.setFileMode(QFileDialog::ExistingFiles);
                dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
                return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
            },
        .select =
            [bus = std::move(sessionBus)](const QUrl& item, QObject* context, std::function<void()> otherwise) mutable {
                showItems(bus, item, context, otherwise);
            },
        .refusedLater = refused,
    };
}

// Shows the item selected in its folder, or just opens the folder where selecting is not possible.
void revealIn(const DesktopHooks& desktop, const QUrl& item, const QUrl& folder, QObject* context)
{
    // Holds copies of the opener and the folder, not references, because `select` may call it long
    // after this function has returned.
    const std::function<void()> openFolder = [open = desktop.open, folder] {
        if (open)
            open(folder);
    };
    // What is not on disk (a file deleted behind the panel's back) has nothing to select.
    if (!desktop.select || !item.isLocalFile() || !QFileInfo::exists(item.toLocalFile()))
        return openFolder();
    desktop.select(item, context, openFolder);
}

// Wraps the hooks so that each refusal is put into words and passed to `say`. The hooks come back
// unchanged if they cannot open anything.
DesktopHooks sayingRefusals(DesktopHooks hooks, std::function<void(const QString&)> say)
{
    if (!hooks.open)
        return hooks;
    const auto refusal = [say](const QUrl& url) {
        const QString path = url.toLocalFile();
        // The trailing slash is looked at first because a folder missing from disk can no longer
        // be recognised by asking the file system: "/data/out/" still counts as a folder.
        const bool folder = path.endsWith(u'/') || QFileInfo(path).isDir();
        if (say)
            say(folder ? QString(u"No file manager on this computer shows " + path + u'.')
                       : QString(u"No application on this computer opens " + path + u'.'));
    };
    if (hooks.refusedLater)
        *hooks.refusedLater = refusal;
    // The earlier opener is moved into the capture before the member is assigned again, so the new
    // function calls the old one and not itself. A false result is reported here; one that
    // returned true may still report through the slot, so a refusal is not told twice.
    hooks.open = [open = std::move(hooks.open), refusal](const QUrl& url) {
        if (open(url))
            return true;
        refusal(url);
        return false;
    };
    return hooks;
}

QFont captionFont()
{
    return ui::QMTypography::font(ui::QMType::metadata);
}

QString byteCount(qint64 bytes)
{
    // Units in steps of 1000 with one decimal, written as the default locale does: 1500000 bytes
    // read as 1.5 MB in English.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Drawn in the desktop's text colour: menus and push buttons take the desktop's palette.
QIcon menuIcon(const QString& symbol)
{
    // The palette is read at this moment and the colours are fixed in the pixmaps, so after a
    // change of desktop theme the icon has to be made again.
    const QPalette palette = QGuiApplication::palette();
    QIcon icon(ui::QMSymbols::pixmap(symbol, palette.color(QPalette::Active, QPalette::ButtonText), 16));
    // An entry that is off draws its symbol in the desktop's disabled ink, as its text.
    icon.addPixmap(ui::QMSymbols::pixmap(symbol, palette.color(QPalette::Disabled, QPalette::ButtonText), 16),
                   QIcon::Disabled);
    return icon;
}

// A symbol over a line of text, for a panel with nothing to list. It is returned without a parent,
// so the caller has to place it in a layout or delete it. The equal stretches above and below keep
// the pair in the middle, however tall the area grows.
QWidget* emptyState(const QString& symbol, const QString& text)
{
    auto* state = new QWidget;
    state->setMinimumHeight(240);
    state->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(state);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(new ui::SymbolMark(symbol, 44, ui::QMColor::accent), 0, Qt::AlignHCenter);
    auto* words = new ui::TokenLabel(text, ui::QMTypography::font(ui::QMType::body), ui::QMColor::inkSecondary);
    words->setTextFormat(Qt::PlainText);
    words->setAlignment(Qt::AlignHCenter);
    words->setWordWrap(true);
    column->addWidget(words);
    column->addStretch(1);
    return state;
}

QPushButton* headerButton(const QString& label, const QString& symbol)
{
    auto* button = new QPushButton(label);
    // Coloured once from the button's own palette, so the symbol matches the label beside it.
    button->setIcon(QIcon(ui::QMSymbols::pixmap(symbol, button->palette().color(QPalette::ButtonText), 16)));
    button->setAccessibleName(label);
    return button;
}

ui::TokenLabel* statusLine()
{
    auto* line = new ui::TokenLabel(QString(), captionFont(), ui::QMColor::inkSecondary);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    // Starts hidden and empty, and so takes no room in a layout; the caller has to show it once
    // there is something to say.
    line->hide();
    return line;
}

void revealCreating(const DesktopHooks& desktop, const QString& folder, QObject* context)
{
    // Creates missing parent folders too and leaves an existing folder as it is. If the folder
    // cannot be made, `revealIn` finds nothing on disk to select and turns to the opener.
    QDir().mkpath(folder);
    const QUrl url = QUrl::fromLocalFile(folder);
    // The folder is both the item and the fallback: it is selected within its parent, or opened
    // itself if that fails.
    revealIn(desktop, url, url, context);
}

// Fills a panel with its scaffold, edge to edge. The panel must not have a layout yet, as a widget
// accepts only one. The scaffold belongs to the panel; the returned pointer is for adding content.
ui::PanelScaffold* framed(QWidget& panel, ui::QMEnvironment& environment, UserDefaults& defaults,
                          ui::PanelScaffold::Setup frame)
{
    auto* scaffold = new ui::PanelScaffold(environment, defaults, std::move(frame), &panel);
    auto* outer = new QVBoxLayout(&panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold);
    return scaffold;
}

// Deletion waits for the event loop, so a widget can be dropped from within its own signal. The
// caller's pointer is cleared at once, which makes a second call do nothing.
void dropLater(QWidget*& widget)
{
    if (widget)
        widget->deleteLater();
    widget = nullptr;
}

// -- TwoLineName

TwoLineName::TwoLineName(const QString& text, QWidget* parent) : QWidget(parent), m_text(text::withVisibleMarks(text))
{
    // Set first, because the height below is measured with the widget's own font.
    setFont(captionFont());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Two lines even for a short name, so that cards side by side keep their size lines level.
    setFixedHeight(2 * QFontMetrics(font()).lineSpacing());
    // The full name, since the painted one may have its middle cut out.
    setToolTip(m_text);
    setAccessibleName(m_text);
}

QString TwoLineName::fitted(const QString& text, const QFont& font, int width)
{
    // Before the widget has a width there is nothing to fit into, and the text is returned whole.
    return width <= 0 ? text : ui::middleCut(text, font, width, 2);
}

QString TwoLineName::shownText() const
{
    return fitted(m_text, font(), width());
}

QSize TwoLineName::sizeHint() const
{
    return {150, height()};
}

void TwoLineName::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(ui::QMColor::ink.resolve());
    // Uses the same font and width the text was cut for; with others the result could need a third
    // line, which the fixed height would clip.
    QTextLayout layout(shownText(), font());
    QTextOption option;
    // File names often have no spaces, so a line may also break inside a word when no word
    // boundary fits.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the next line is created, as it decides how much text this
        // line takes. The loop ends with an invalid line once the text is used up.
        line.setLineWidth(width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(&painter, QPointF(0, 0));
}

// -- The tile

class DeliverableCard::Tile final : public QWidget {
public:
    Tile(QString glyph, QWidget* parent) : QWidget(parent), m_glyph(std::move(glyph)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = ui::QMColor::accent.resolve();
        // A tenth of the accent's strength, so the symbol drawn in the full accent stands out
        // against it.
        fill.setAlphaF(0.1f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        painter.fillPath(shape, fill);
        const qreal side = 30;
        // Rendered for the painter's pixel ratio, so it stays sharp on dense screens; the whole
        // pixmap is then drawn into a square of 30 units centred on the tile.
        const QPixmap symbol = ui::QMSymbols::pixmap(m_glyph, ui::QMColor::accent.resolve(), side,
                                                     ui::QMSymbols::pixelRatio(painter));
        painter.drawPixmap(QRectF((width() - side) / 2, (height() - side) / 2, side, side), symbol, symbol.rect());
    }

private:
    QString m_glyph;
};

// The badge: symbol and title on a surface capsule outlined by a hairline.
class BadgeCapsule final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a unit so that the outline, one unit wide and centred on its path,
        // covers whole pixels and is not clipped at the edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Half the height as radius turns both ends into semicircles.
        const qreal radius = box.height() / 2;
        painter.setBrush(ui::QMColor::surface.resolve());
        painter.setPen(QPen(ui::QMColor::hairline.resolve(), 1));
        painter.drawRoundedRect(box, radius, radius);
    }
};

// -- DeliverableCard

DeliverableCard::DeliverableCard(const QString& name, qint64 size, Badge badge, QWidget* parent)
    : QWidget(parent), m_glyph(ui::QMFileGlyph::symbol(name)), m_badgeSymbol(badge.symbol)
{
    m_tile = new Tile(m_glyph, this);
    // A child of the tile, so it moves along with it. No layout places it there, which is why it
    // sizes itself once filled and is then moved to its inset.
    m_badge = new BadgeCapsule(m_tile);
    auto* row = new QHBoxLayout(m_badge);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(3);
    auto* mark = new ui::SymbolMark(badge.symbol, 10, ui::QMColor::inkSecondary);
    row->addWidget(mark);
    m_badgeTitle = new ui::TokenLabel(badge.title, badgeFont(), ui::QMColor::inkSecondary);
    m_badgeTitle->setTextFormat(Qt::PlainText);
    row->addWidget(m_badgeTitle);
    m_badge->adjustSize();
    m_badge->move(kBadgeInset, kBadgeInset);

    m_name = new TwoLineName(name, this);
    m_size = new ui::TokenLabel(byteCount(size), sizeFont(), ui::QMColor::inkSecondary, this);
    m_size->setTextFormat(Qt::PlainText);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts ask `heightForWidth` only when the policy carries this flag; without it the card
    // would keep the height of its size hint at any width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Taken from the name widget and not from the argument, so special characters are made visible
    // here as well.
    setToolTip(m_name->text());
    setAccessibleName(m_name->text());
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Owned by the window, so a redraw that replaces the card leaves the open menu alone.
        auto* menu = new QMenu(window());
        // The window as parent would otherwise collect one closed menu for every right click.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        fillMenu(*menu);
        // Returns at once and does not wait for a choice, so redraws go on while the menu is open.
        menu->popup(mapToGlobal(at));
    });
}

// The card's full height at a given width. At 160 the inner width is 144 and the tile 103 high, so
// the card takes 8 + 103 + 4 + 4 + 8 = 127 plus the heights of name and size.
int DeliverableCard::heightAt(int width)
{
    const int tile = int(std::round((width - 2 * kPadding) / kTileRatio));
    return kPadding + tile + kGap + nameHeight() + kGap + sizeHeight() + kPadding;
}

int DeliverableCard::heightForWidth(int width) const
{
    return heightAt(width);
}

QSize DeliverableCard::sizeHint() const
{
    return {160, heightForWidth(160)};
}

// The button becomes the tile's child and takes its own size here, but its place is set in
// `resizeEvent`, so it should be handed over before the card is laid out. Changing a widget's
// parent also hides it.
void DeliverableCard::setCornerButton(QAbstractButton* button)
{
    m_corner = button;
    button->setParent(m_tile);
    button->adjustSize();
}

void DeliverableCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int inner = width() - 2 * kPadding;
    // Has to round just as `heightAt` does, or the parts would miss the promised height by a
    // pixel. At width 160 the tile is 103 high and the name starts at 8 + 103 + 4 = 115.
    const int tile = int(std::round(inner / kTileRatio));
    m_tile->setGeometry(kPadding, kPadding, inner, tile);
    int y = kPadding + tile + kGap;
    m_name->setGeometry(kPadding, y, inner, m_name->height());
    y += m_name->height() + kGap;
    m_size->setGeometry(kPadding, y, inner, sizeHeight());
    if (m_corner)
        m_corner->move(inner - m_corner->width(), tile - m_corner->height());
}

void DeliverableCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(ui::QMColor::paper.resolve());
    painter.setPen(QPen(ui::QMColor::hairline.resolve(), 1));
    painter.drawRoundedRect(box, kRadius, kRadius);
}

void DeliverableCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Other buttons do not open anything. The base class is still called after the signal, so a
    // receiver must not delete the card on the spot; `dropLater` suits this.
    if (event->button() == Qt::LeftButton)
        Q_EMIT doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

} // namespace quillmar::deliverablesviews

#include "moc_DeliverableCard.cpp"
