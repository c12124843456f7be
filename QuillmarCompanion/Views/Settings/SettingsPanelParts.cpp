/*
 * Builds the small widgets, fonts and layouts that the settings cards are assembled from. The
 * factory functions create widgets without a parent, so the caller has to put each one in a layout
 * or give it an owner. Text goes through the label helper with a font derived from a type-scale
 * role, and composite pieces such as the toggle row and stat tile combine labels, glyphs and rows.
 * The painted widgets keep their colour as a token and resolve it at each paint. When a card is
 * redrawn, clearLayout empties a layout and hands each widget to dropWidget for deferred deletion.
 */
#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"

#include "QuillmarCompanion/Views/Settings/AssistantCardParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace quillmar::settingsviews::panelparts {

namespace {

// The title over the description of a toggle, the description wrapping in full.
QWidget* toggleLabel(const QString& title, const QString& description)
{
    auto* block = new QWidget;
    auto* stack = column(block, 2);
    stack->addWidget(label(title, bodyFont(), ui::QMColor::ink));
    stack->addWidget(label(description, captionFont(), ui::QMColor::inkTertiary(), true));
    return block;
}

} // namespace

QFont roleFont(ui::QMType role, std::optional<QFont::Weight> weight)
{
    // The role's own weight stands unless the caller passes one.
    QFont font = ui::QMTypography::font(role);
    if (weight)
        font.setWeight(*weight);
    return font;
}
QFont bodyFont() { return roleFont(ui::QMType::body); }
QFont captionFont() { return roleFont(ui::QMType::metadata); }
QFont title3Font()
{
    QFont font = roleFont(ui::QMType::workerName);
    // The hint only matters when the role's family is not available: it steers the substitute
    // towards a sans serif.
    font.setStyleHint(QFont::SansSerif);
    return font;
}
QFont smallCapsFont()
{
    QFont font = roleFont(ui::QMType::statusWord);
    font.setCapitalization(QFont::SmallCaps);
    return font;
}
QFont monoCallout() { return roleFont(ui::QMType::diffCode); }

ui::TokenLabel* label(const QString& text, const QFont& font, const ui::QMColorToken& colour, bool wraps)
{
    return cardparts::text(text, font, colour, wraps);
}

QVBoxLayout* column(QWidget* owner, int spacing) { return cardparts::stack(owner, spacing); }

QHBoxLayout* row(int spacing) { return cardparts::line(spacing); }

void dropWidget(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    // With no parent left to delete it, this is what frees the widget.
    widget->deleteLater();
}

void clearLayout(QLayout* layout)
{
    // takeAt returns null once the layout is empty, which ends the loop. It also hands over
    // ownership of the item, and deleting an item does not delete its widget, so the two are
    // released separately.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            dropWidget(widget);
        delete item;
    }
}

ui::HairlineRule* divider()
{
    return new ui::HairlineRule(Qt::Horizontal);
}

ui::SymbolMark* glyph(const QString& symbol, double side, const ui::QMColorToken& colour, double frameWidth)
{
    return new ui::SymbolMark(drawableSymbol(symbol), side, colour, frameWidth);
}

Backing::Backing(ui::QMColorToken colour, double corner, std::optional<QColor> fixed)
    : m_colour(colour), m_corner(corner), m_fixed(fixed)
{
}

void Backing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A fixed colour wins over the token when one was given.
    painter.setBrush(m_fixed ? *m_fixed : m_colour.resolve());
    painter.drawRoundedRect(QRectF(rect()), m_corner, m_corner);
}

QWidget* toggleRow(const QString& name, const QString& title, const QString& description, bool on, bool enabled,
                   std::function<void(bool)> changed)
{
    auto* line = new QWidget;
    line->setObjectName(name);
    auto* layout = row(12);
    line->setLayout(layout);
    layout->addWidget(toggleLabel(title, description), 1);
    auto* toggle = new SwitchToggle(title);
    // Every row uses the same name for its switch, so find the row by its own name first.
    toggle->setObjectName(QStringLiteral("switch"));
    // The state is set before the connection is made, so building a row that starts on does not
    // call the handler.
    toggle->setChecked(on);
    toggle->setEnabled(enabled);
    QObject::connect(toggle, &QAbstractButton::toggled, toggle, std::move(changed));
    layout->addWidget(toggle, 0, Qt::AlignTop);
    return line;
}

QWidget* statTile(const QString& title, const QString& symbol, const QString& value)
{
    auto* tile = new QWidget;
    // The name keeps the title's case although the label shows it in capitals: "Events" gives
    // "stat.Events".
    tile->setObjectName(u"stat." + title);
    auto* stack = column(tile, 2);
    auto* head = row(4);
    head->addWidget(glyph(symbol, 11, ui::QMColor::inkTertiary()), 0, Qt::AlignVCenter);
    head->addWidget(label(title.toUpper(), smallCapsFont(), ui::QMColor::inkTertiary()));
    head->addStretch(1);
    stack->addLayout(head);
    auto* shown = label(value, title3Font(), ui::QMColor::ink);
    shown->setObjectName(QStringLiteral("value"));
    stack->addWidget(shown);
    tile->setAccessibleName(title + u": " + value);
    return tile;
}

QLineEdit* secretField(const QString& placeholder, const QString& accessibleName)
{
    auto* field = new QLineEdit;
    // QLineEdit copies and cuts only in its normal echo mode, so masking also blocks the clipboard
    // shortcuts.
    field->setEchoMode(QLineEdit::Password);
    field->setDragEnabled(false);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setPlaceholderText(placeholder);
    field->setFont(monoCallout());
    field->setAccessibleName(accessibleName);
    field->setObjectName(QStringLiteral("field"));
    // These are requests to the input method, asking it not to predict or remember what is typed.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    return field;
}

QString byteText(qint64 bytes)
{
    // SI units step by 1000, so 1500 bytes reads "1.5 kB" in an English locale, while 999 stays a
    // whole number of bytes.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

ColourDot::ColourDot(ui::QMColorToken colour, int side) : m_colour(colour) { setFixedSize(side, side); }

void ColourDot::setColour(ui::QMColorToken colour)
{
    m_colour = colour;
    update();
}

void ColourDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour.resolve());
    painter.drawEllipse(QRectF(rect()));
}

SharpImage::SharpImage(QImage image, int side) : m_image(std::move(image)) { setFixedSize(side, side); }

void SharpImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Without smoothing each source pixel scales to a hard-edged block: a picture 29 pixels wide
    // at side 145 gives blocks of 5. A side that is not a multiple of the width gives blocks of
    // uneven size.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(rect()), m_image);
}

} // namespace quillmar::settingsviews::panelparts
