/*
 * Lays out one job as a symbol plate, a text column and a launch button, on a card painted behind
 * them. The constructor's arguments decide which optional parts exist, and the pointers of the
 * others stay null. A click leaves the row through the callback it was given; the row itself
 * neither starts a job nor tracks one.
 */
#include "QuillmarUI/Solutions/SolutionJobRow.h"

#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Solutions/JobContractSummary.h"
#include "QuillmarUI/Solutions/SolutionPaint.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::ui {

SolutionJobRow::SolutionJobRow(SolutionJob job, bool canLaunch, std::optional<JobContract> contract, QColor tint,
                               std::function<void()> onLaunch, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(kColumnSpacing);
    row->addWidget(new SymbolPlate(job.symbol, tint, kPlate, kPlateCorner, kSymbolSize, this), 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(kTextSpacing);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(kTitleSpacing);
    QFont name = QMTypography::font(QMType::body);
    name.setWeight(QFont::DemiBold);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setText(job.name);
    m_title->setFont(name);
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, QMColor::ink.resolve());
    m_title->setPalette(palette);
    titleLine->addWidget(m_title, 0, Qt::AlignVCenter);
    if (job.needsRepo) {
        m_repo = new QLabel(this);
        const QFont caption2 = QMTypography::font(QMType::provenance);
        // The mark is as tall as the ascent of its small font, rounded to a whole number, so it
        // scales with the type and not with a fixed size.
        const double side = std::round(QFontMetricsF(caption2).ascent());
        m_repo->setPixmap(QMSymbols::pixmap(kRepoSymbol.toString(), QMColor::inkTertiary().resolve(), side,
                                            devicePixelRatioF()));
        m_repo->setAccessibleName(QStringLiteral("Runs against a repository"));
        titleLine->addWidget(m_repo, 0, Qt::AlignVCenter);
    }
    titleLine->addStretch(1);
    text->addLayout(titleLine);

    const QFont caption = QMTypography::font(QMType::metadata);
    // A prompt wins over the note: a job that cannot launch but has a prompt shows the prompt, and
    // only the disabled button tells the difference. An empty prompt counts as none, and a
    // launchable job without one gets no description at all.
    if (job.prompt && !job.prompt->isEmpty()) {
        m_description = new TextRuns({TextRun{*job.prompt, caption, [] { return QMColor::inkSecondary; }}},
                                     kPromptLines, this);
    } else if (!canLaunch) {
        m_description = new TextRuns(
            {TextRun{QStringLiteral("Recipe unavailable in your catalog."), caption, [] { return QMColor::inkTertiary(); }}},
            kPromptLines, this);
    }
    if (m_description)
        text->addWidget(m_description);
    if (contract) {
        // The contract is moved out here, so nothing after this line may read it.
        m_summary = new JobContractSummary(std::move(*contract), this);
        text->addWidget(m_summary);
    }
    // The stretch factor of 1 gives the text the spare width, which keeps the button at the
    // trailing edge.
    row->addLayout(text, 1);
    row->addSpacing(kColumnSpacing);

    QFont buttonFont = caption;
    buttonFont.setWeight(QFont::DemiBold);
    m_launch = new QPushButton(QStringLiteral("Launch"), this);
    m_launch->setFont(buttonFont);
    QPalette buttonPalette = m_launch->palette();
    buttonPalette.setColor(QPalette::ButtonText, tint);
    m_launch->setPalette(buttonPalette);
    // A disabled button emits no `clicked`, so this alone keeps the callback from running when the
    // job cannot launch.
    m_launch->setEnabled(canLaunch);
    // The connection owns the callback and ends with the row. The test is needed because calling
    // an empty `std::function` throws.
    connect(m_launch, &QPushButton::clicked, this, [onLaunch = std::move(onLaunch)] {
        if (onLaunch)
            onLaunch();
    });
    row->addWidget(m_launch, 0, Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SolutionJobRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSolutionCard(painter, QRectF(rect()), kCorner, QMColor::hairline.resolve(), 1);
}

} // namespace quillmar::ui

#include "moc_SolutionJobRow.cpp"
