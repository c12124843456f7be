/*
 * Lays out one tile per agent and reports presses without changing the selection itself. A click
 * on a tile becomes the picked signal with that agent's id; the marks move when setSelection is
 * called, which walks the tiles and compares ids. Each tile keeps its own copy of its agent and
 * paints the shared choice face first, then the symbol and the fitted name.
 */
#include "QuillmarUI/Launch/AgentPicker.h"

#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quillmar::ui {

namespace {

constexpr int kTextInset = 6;

} // namespace

AgentTile::AgentTile(QMEnvironment& environment, AgentOption agent, QWidget* parent)
    : ChoiceButton(environment, parent), m_agent(std::move(agent))
{
    setAccessibleName(m_agent.name);
    setText(m_agent.name);
}

QFont AgentTile::nameFont(double width) const
{
    QFont font = QMTypography::font(QMType::metadata);
    // A QFont holds either a pixel or a point size and reports -1 for the other, so the size is
    // read, and later set, in the unit in use.
    const double full = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    const double natural = QFontMetricsF(font).horizontalAdvance(m_agent.name);
    // The second test covers an empty name, whose zero width would otherwise be a divisor below.
    if (natural <= width || natural <= 0)
        return font;
    // With 92 available and a 12-pixel font, a name 100 wide scales by 0.92 to 11 pixels. One 120
    // wide would need 0.77, is held at 0.85 and gets 10 pixels, and paintEvent elides what still
    // doesn't fit.
    const double scale = std::max(kSmallestNameScale, width / natural);
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(std::floor(full * scale))));
    else
        font.setPointSizeF(full * scale);
    return font;
}

int AgentTile::tileHeight()
{
    const QFontMetricsF caption(QMTypography::font(QMType::metadata));
    // The fixed parts add up to 62, and a caption 15.2 high adds 16. The unshrunk font is
    // measured, so a long name doesn't make its tile shorter than the others.
    return 2 * kVerticalPadding + kIconHeight + kIconGap + int(std::ceil(caption.height()));
}

QSize AgentTile::sizeHint() const
{
    return {AgentPicker::kMinimumColumnWidth, tileHeight()};
}

void AgentTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintFace(painter);
    const bool selected = isSelected();
    const QColor ink = selected ? QMColor::accent.resolve() : QMColor::inkSecondary.resolve();
    const QRectF tile = QRectF(rect());
    const qreal dpr = QMSymbols::pixelRatio(painter);
    const QPixmap symbol = QMSymbols::pixmap(m_agent.symbol, ink, kSymbolSize, dpr);
    const double top = kVerticalPadding;
    // The symbol is centred in its 44-high band: its top lies at 8 + (44 - 19) / 2 = 20.5.
    painter.drawPixmap(QPointF(tile.center().x() - kSymbolSize / 2, top + (kIconHeight - kSymbolSize) / 2), symbol);

    const double textWidth = std::max(1.0, tile.width() - 2 * kTextInset);
    const QFont font = nameFont(textWidth);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(ink);
    const QRectF line(kTextInset, top + kIconHeight + kIconGap, textWidth, metrics.height());
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, metrics.elidedText(m_agent.name, Qt::ElideRight, textWidth));
}

AgentPicker::AgentPicker(QMEnvironment& environment, QList<AgentOption> agents, QString selection, QWidget* parent)
    : AdaptiveGrid(kMinimumColumnWidth, kSpacing, parent), m_agents(std::move(agents)), m_selection(std::move(selection))
{
    for (const AgentOption& agent : m_agents) {
        auto* tile = new AgentTile(environment, agent, this);
        tile->setSelected(agent.id == m_selection);
        // The id is copied into the handler, since the loop's reference is gone by the time of a
        // click.
        connect(tile, &QAbstractButton::clicked, this, [this, id = agent.id] { Q_EMIT picked(id); });
        m_tiles.append(tile);
        addCell(tile);
    }
}

void AgentPicker::setSelection(const QString& id)
{
    m_selection = id;
    // An id that no tile has clears every mark. setSelected doesn't emit clicked, so this can't
    // loop back into picked.
    for (AgentTile* tile : m_tiles)
        tile->setSelected(tile->agent().id == id);
}

AgentTile* AgentPicker::tile(const QString& id) const
{
    for (AgentTile* tile : m_tiles) {
        if (tile->agent().id == id)
            return tile;
    }
    return nullptr;
}

QSize AgentPicker::sizeHint() const
{
    // Room for four columns and the three gaps between them: 4 * 104 + 3 * 8 = 440.
    const int width = 4 * kMinimumColumnWidth + 3 * kSpacing;
    return {width, heightForWidth(width)};
}

} // namespace quillmar::ui

#include "moc_AgentPicker.cpp"
