/*
 * Makes the labels, layouts, symbols and line edits that settings cards are put together from, and
 * empties a layout so that it can be filled again. Apart from stack, which installs its layout on
 * the given owner, the builders return objects without a parent, so the caller has to place them
 * in a layout or widget that takes ownership. No state is kept between calls.
 */
#include "QuillmarCompanion/Views/Settings/AssistantCardParts.h"

#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace quillmar::settingsviews::cardparts {

QFont bodyFont() { return ui::QMTypography::font(ui::QMType::body); }
QFont captionFont() { return ui::QMTypography::font(ui::QMType::metadata); }
QFont monoFont() { return ui::QMTypography::font(ui::QMType::diffCode); }
QFont smallCapsFont()
{
    QFont font = ui::QMTypography::font(ui::QMType::statusWord);
    font.setCapitalization(QFont::SmallCaps);
    return font;
}

ui::TokenLabel* text(const QString& shown, const QFont& font, const ui::QMColorToken& colour, bool wraps)
{
    auto* label = new ui::TokenLabel(shown, font, colour);
    // Markup in `shown` appears as typed; QLabel's default would detect and render it as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (wraps) {
        // Keeps the height-for-width QLabel gives wrapped text: without it the scrolling column
        // sizes the label by its one-line hint and cuts the text after its first line.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
    }
    return label;
}

// `owner` must not have a layout yet, as Qt does not replace an existing one.
QVBoxLayout* stack(QWidget* owner, int spacing)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* line(int spacing)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* divider() { return new ui::HairlineRule(Qt::Horizontal); }

void clear(QBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden and detached at once, so old widgets neither show nor turn up in child
            // searches while the layout is refilled. Deletion waits for the event loop, because
            // clear may be running inside a signal from one of them.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (auto* inner = qobject_cast<QBoxLayout*>(item->layout())) {
            clear(inner);
        }
        // For a nested layout the item is the layout itself, so this frees it, after the recursion
        // has emptied it.
        delete item;
    }
}

ui::SymbolMark* symbol(const QString& name, double side, const ui::QMColorToken& colour, double frameWidth)
{
    auto* mark = new ui::SymbolMark(drawableSymbol(name), side, colour, frameWidth);
    mark->setObjectName(QStringLiteral("symbol"));
    return mark;
}

QWidget* outcome(const QString& name, const QString& symbol, const QString& shown, const ui::QMColorToken& colour)
{
    auto* holder = new QWidget;
    holder->setObjectName(name);
    auto* layout = line(6);
    holder->setLayout(layout);
    // Qualified because the parameter `symbol` hides the function of the same name.
    layout->addWidget(cardparts::symbol(symbol, 12, colour), 0, Qt::AlignTop);
    auto* label = text(shown, captionFont(), colour, true);
    label->setObjectName(QStringLiteral("text"));
    layout->addWidget(label, 1);
    // The holder carries the full message, so the outcome can be read from it without visiting its
    // children.
    holder->setAccessibleName(shown);
    return holder;
}

// The typed text stays masked: password echo also disables copy and cut in QLineEdit, and dragging
// and the context menu are switched off. Pasting by keyboard still works.
QLineEdit* keyField(const QString& accessibleName)
{
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setDragEnabled(false);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setFont(monoFont());
    field->setAccessibleName(accessibleName);
    field->setObjectName(QStringLiteral("field"));
    // Asks the input method not to show, store or predict the text; these are hints that it may
    // ignore.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    field->setMaximumWidth(420);
    return field;
}

QLineEdit* plainField(const QString& name, const QString& placeholder, int maxWidth)
{
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setFont(monoFont());
    field->setPlaceholderText(placeholder);
    // The placeholder doubles as the accessible name, so its wording has to identify the field by
    // itself.
    field->setAccessibleName(placeholder);
    field->setMaximumWidth(maxWidth);
    return field;
}

} // namespace quillmar::settingsviews::cardparts
