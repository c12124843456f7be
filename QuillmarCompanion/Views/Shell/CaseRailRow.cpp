/*
 * Assembles a clickable row from child widgets set over a button, so the button itself paints
 * nothing but the focus ring. The constructor keeps its own copy of the row data, lays out the dot
 * and the two labels, and ties the click to the caller's action. How the focus arrived is noted in
 * `focusInEvent` and read back in `paintEvent`.
 */
#include "QuillmarCompanion/Views/Shell/CaseRailRow.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"

#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quillmar::shell {

CaseRailRow::CaseRailRow(ui::QMEnvironment& environment, LiveRow row, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_row(std::move(row))
{
    setFocusPolicy(Qt::StrongFocus);
    setText(m_row.name);
    setAccessibleName(m_row.name + QStringLiteral(", ") + m_row.detail);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // The dot and its box let the mouse through, so a press on them reaches the button beneath.
    m_dot = new ui::StatusDot(environment, m_row.tint.resolve(), kDotDiameter, m_row.needsYou);
    m_dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* dotBox = new QWidget;
    dotBox->setFixedWidth(kDotBox);
    dotBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* dotLayout = new QHBoxLayout(dotBox);
    dotLayout->setContentsMargins(0, 0, 0, 0);
    dotLayout->addWidget(m_dot, 0, Qt::AlignCenter);

    m_name = new ui::ElidedLabel(m_row.name, ui::QMTypography::font(ui::QMType::eventRow), &inks::ink);
    m_detail = new ui::ElidedLabel(m_row.detail, ui::QMTypography::font(ui::QMType::metadata), &ui::QMColor::inkTertiary);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->addWidget(m_name);
    lines->addWidget(m_detail);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(8);
    layout->addWidget(dotBox);
    layout->addLayout(lines, 1);

    // An empty action is allowed: the click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void CaseRailRow::paintEvent(QPaintEvent*)
{
    // The flag is not reset when the focus leaves, so `hasFocus()` must be tested as well, or the
    // ring would stay behind.
    if (!(hasFocus() && m_keyboardFocus))
        return;
    QPainter painter(this);
    paintFocusRing(painter, rect(), RailButton::kRadius);
}

void CaseRailRow::focusInEvent(QFocusEvent* event)
{
    // Worked out anew at each focus-in, which replaces the answer from the previous one.
    m_keyboardFocus = isKeyboardFocus(event);
    QAbstractButton::focusInEvent(event);
}

} // namespace quillmar::shell

#include "moc_CaseRailRow.cpp"
