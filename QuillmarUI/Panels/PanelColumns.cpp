/*
 * Places list, divider and detail by hand, with no layout object: each resize, drag step and reset
 * ends in relayout, which derives the list's width from the stored fraction. A new width therefore
 * has to be stored before relayout runs. PanelWidths converts between pixels and fraction in both
 * directions, and m_dragBase lives for one drag only.
 */
#include "QuillmarUI/Panels/PanelColumns.h"

#include "QuillmarUI/Panels/PanelDivider.h"

#include "models/Foundation/UserDefaults.h"

#include <cmath>

namespace quillmar::ui {

PanelColumns::PanelColumns(UserDefaults& defaults, const QString& panelKey, WidthsFor widths, QWidget* list,
                           QWidget* detail, QWidget* parent)
    : QWidget(parent), m_defaults(defaults), m_key(PanelWidths::columnsKey(panelKey)), m_widths(std::move(widths)),
      m_list(list), m_detail(detail),
      m_divider(new PanelDivider({[this](double t) { dragChanged(t); }, [this] { dragEnded(); }, [this] { reset(); }},
                                 this))
{
    m_list->setParent(this);
    m_detail->setParent(this);
    // Tab goes list → divider → detail.
    setTabOrder(m_list, m_divider);
    setTabOrder(m_divider, m_detail);
    relayout();
}

PanelColumns::PanelColumns(UserDefaults& defaults, const QString& panelKey, PanelWidths::ColumnWidths widths,
                           QWidget* list, QWidget* detail, QWidget* parent)
    : PanelColumns(defaults, panelKey, WidthsFor([widths](double) { return widths; }), list, detail, parent)
{
}

double PanelColumns::storedFraction() const
{
    return m_defaults.doubleValue(m_key, 0);
}

double PanelColumns::currentListWidth() const
{
    const double total = width();
    return PanelWidths::listWidth(total, storedFraction(), m_widths(total));
}

void PanelColumns::dragChanged(double translation)
{
    // The translation counts from the drag's start, so it is added to the width held at that
    // moment; adding it to the current width would count earlier moves again. From a base of 300,
    // reports of 5 and then 12 ask for 305 and then 312.
    if (!m_dragBase)
        m_dragBase = currentListWidth();
    const double total = width();
    if (const auto fraction = PanelWidths::storeListWidth(*m_dragBase + translation, total, m_widths(total)))
        m_defaults.setDouble(m_key, *fraction);
    relayout();
}

void PanelColumns::dragEnded()
{
    m_dragBase.reset();
}

void PanelColumns::reset()
{
    m_defaults.setDouble(m_key, 0);
    m_dragBase.reset();
    relayout();
}

void PanelColumns::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void PanelColumns::relayout()
{
    const int listWidth = int(std::lround(currentListWidth()));
    const int h = height();
    m_list->setGeometry(0, 0, listWidth, h);
    m_divider->setGeometry(listWidth, 0, PanelDivider::kWidth, h);
    const int detailLeft = listWidth + PanelDivider::kWidth;
    // When the columns are narrower than list plus divider, the detail gets width 0 instead of a
    // negative one.
    m_detail->setGeometry(detailLeft, 0, std::max(0, width() - detailLeft), h);
}

} // namespace quillmar::ui

#include "moc_PanelColumns.cpp"
