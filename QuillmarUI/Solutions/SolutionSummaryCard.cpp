/*
 * Sums up a solution on a card: a header with plate, name, tagline and an installed seal where it
 * applies, above one line of job count and capabilities. The content is laid out once in the
 * constructor. Selection can change later and touches only the border: `setSelected` stores the
 * flag and asks for a repaint, which then picks the border's colour and width.
 */
#include "QuillmarUI/Solutions/SolutionSummaryCard.h"

#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Solutions/SolutionPaint.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::ui {

namespace {

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Without this a QLabel guesses the format, and a name containing markup would be rendered
    // instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

QString SolutionSummaryCard::summaryText(const Solution& solution)
{
    const qsizetype jobs = solution.jobs.size();
    // Only exactly one job takes the singular, so an empty solution reads "0 jobs".
    QString text = jobs == 1 ? QStringLiteral("1 job") : QString::number(jobs) + u" jobs";
    if (solution.capabilities.isEmpty())
        return text;
    // Only the first capability is named and the rest are counted: two jobs with three
    // capabilities, "Research" first, read "2 jobs · Research +2". A single capability gets no
    // count.
    text += u" · " + solution.capabilities.front();
    if (solution.capabilities.size() > 1)
        text += u" +" + QString::number(solution.capabilities.size() - 1);
    return text;
}

QColor SolutionSummaryCard::accentColour(const Solution& solution) { return QMColor::hex(solution.accent).resolve(); }

// The accent is resolved once here and shared by the plate, the seal and the selected border.
SolutionSummaryCard::SolutionSummaryCard(Solution solution, bool isInstalled, bool isSelected, QWidget* parent)
    : QWidget(parent), m_accent(accentColour(solution)), m_selected(isSelected)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kRowSpacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(kRowSpacing);
    header->addWidget(new SymbolPlate(solution.symbol, m_accent, kPlate, kPlateCorner, kSymbolSize, this), 0,
                      Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    QFont name = QMTypography::font(QMType::body);
    name.setWeight(QFont::DemiBold);
    names->addWidget(plainLabel(solution.name, name, QMColor::ink.resolve(), this));
    m_tagline = new TextRuns(
        {TextRun{solution.tagline, QMTypography::font(QMType::metadata), [] { return QMColor::inkSecondary; }}},
        kTaglineLines, this);
    names->addWidget(m_tagline);
    header->addLayout(names, 1);
    if (isInstalled) {
        m_seal = new QLabel(this);
        const double side = std::round(QFontMetricsF(QMTypography::font(QMType::metadata)).ascent());
        m_seal->setPixmap(
            QMSymbols::pixmap(QStringLiteral("checkmark.seal.fill"), m_accent, side, devicePixelRatioF()));
        // The seal is a bare pixmap, so this name is its only text for assistive technologies.
        m_seal->setAccessibleName(QStringLiteral("Installed"));
        header->addWidget(m_seal, 0, Qt::AlignTop);
    }
    column->addLayout(header);

    m_summary = plainLabel(summaryText(solution), QMTypography::font(QMType::statusWord),
                           QMColor::inkTertiary().resolve(), this);
    column->addWidget(m_summary);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SolutionSummaryCard::setSelected(bool selected)
{
    // Setting the same state again costs no repaint.
    if (selected == m_selected)
        return;
    m_selected = selected;
    // A repaint is enough, without a new layout, because the border is drawn inside the card's
    // edge.
    update();
}

// The hairline is resolved on each call, while the accent keeps the value it had at construction.
QColor SolutionSummaryCard::borderColour() const { return m_selected ? m_accent : QMColor::hairline.resolve(); }

void SolutionSummaryCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSolutionCard(painter, QRectF(rect()), kCorner, borderColour(), borderWidth());
}

} // namespace quillmar::ui

#include "moc_SolutionSummaryCard.cpp"
