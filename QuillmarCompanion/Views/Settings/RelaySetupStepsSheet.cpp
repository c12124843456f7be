#include "QuillmarCompanion/Views/Settings/RelaySetupStepsSheet.h"

#include "QuillmarCompanion/Views/Settings/AssistantCardParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmar::settingsviews {

namespace {

// The command's rounded paper behind its text.
class CommandBacking final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::QMColor::paper.resolve());
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

ui::TokenLabel* selectable(ui::TokenLabel* shown)
{
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    shown->setCursor(Qt::IBeamCursor);
    return shown;
}

// The marker in a 16-wide slot, then the entry's text wrapping onto as many lines as it needs.
QWidget* markerLine(const QString& marker, const QString& text)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("entry"));
    auto* layout = cardparts::line(4);
    line->setLayout(layout);
    auto* mark = cardparts::text(marker, cardparts::smallCapsFont(), ui::QMColor::accent);
    mark->setObjectName(QStringLiteral("marker"));
    mark->setFixedWidth(16);
    layout->addWidget(mark, 0, Qt::AlignTop);
    auto* shown = cardparts::text(text, cardparts::captionFont(), ui::QMColor::inkSecondary, true);
    shown->setObjectName(QStringLiteral("text"));
    layout->addWidget(shown, 1);
    return line;
}

QWidget* commandBlock(const QString& command)
{
    auto* block = new CommandBacking;
    block->setObjectName(QStringLiteral("command"));
    auto* stack = cardparts::stack(block, 0);
    stack->setContentsMargins(8, 8, 8, 8);
    auto* shown = selectable(cardparts::text(command, cardparts::monoFont(), ui::QMColor::inkSecondary, true));
    shown->setObjectName(QStringLiteral("text"));
    stack->addWidget(shown);
    return block;
}

// A section: its title in upper case, then its entries.
QVBoxLayout* guideSection(QVBoxLayout* column, const QString& name, const QString& title)
{
    auto* holder = new QWidget;
    holder->setObjectName(name);
    auto* stack = cardparts::stack(holder, 8);
    auto* heading = cardparts::text(title.toUpper(), cardparts::smallCapsFont(), ui::QMColor::inkTertiary());
    heading->setObjectName(QStringLiteral("title"));
    stack->addWidget(heading);
    column->addWidget(holder);
    return stack;
}

} // namespace

RelaySetupStepsSheet::RelaySetupStepsSheet(ui::QMEnvironment& environment, relay::RelaySetupGuide guide,
                                           std::function<void()> close, QWidget* parent)
    : QDialog(parent), m_guide(std::move(guide)), m_close(std::move(close))
{
    setObjectName(QStringLiteral("relayGuideSheet"));
    setWindowTitle(m_guide.name);
    setFixedSize(kWidth, kHeight);
    auto* frame = cardparts::stack(this, 0);
    auto* canvas = new ui::QMCanvas(environment);
    frame->addWidget(canvas);
    auto* column = cardparts::stack(canvas, 0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    auto* headerRow = cardparts::line(8);
    headerRow->setContentsMargins(24, 24, 24, 24);
    header->setLayout(headerRow);
    headerRow->addWidget(cardparts::symbol(m_guide.symbol, 17, ui::QMColor::accent), 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* name = cardparts::text(m_guide.name, ui::QMTypography::font(ui::QMType::sectionHeader), ui::QMColor::ink);
    name->setObjectName(QStringLiteral("name"));
    names->addWidget(name);
    auto* effort = cardparts::text(m_guide.effort + u" \u00b7 " + m_guide.cost, cardparts::smallCapsFont(),
                                   ui::QMColor::inkTertiary(), true);
    effort->setObjectName(QStringLiteral("effort"));
    names->addWidget(effort);
    headerRow->addLayout(names, 1);
    headerRow->addSpacing(16);
    auto* done = new TextButton(QStringLiteral("Done"), ui::QMColor::accent, cardparts::bodyFont(), true);
    done->setObjectName(QStringLiteral("done"));
    done->setAccessibleName(QStringLiteral("Done"));
    connect(done, &QAbstractButton::clicked, this, [this] {
        if (m_close)
            m_close();
    });
    headerRow->addWidget(done, 0, Qt::AlignTop);
    column->addWidget(header);
    column->addWidget(cardparts::divider());

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("body"));
    auto* sections = cardparts::stack(body, 24);
    sections->setContentsMargins(24, 24, 24, 24);

    const QString bullet = QStringLiteral("\u2022");
    QVBoxLayout* before = guideSection(sections, QStringLiteral("prerequisites"), QStringLiteral("Before you start"));
    for (const QString& entry : m_guide.prerequisites)
        before->addWidget(markerLine(bullet, entry));
    QVBoxLayout* steps = guideSection(sections, QStringLiteral("steps"), QStringLiteral("Steps"));
    for (const relay::RelaySetupGuide::Step& step : m_guide.steps) {
        auto* block = new QWidget;
        block->setObjectName(u"step." + QString::number(step.id));
        auto* stack = cardparts::stack(block, 4);
        stack->addWidget(markerLine(QString::number(step.id) + u'.', step.text));
        if (step.command)
            stack->addWidget(commandBlock(*step.command));
        steps->addWidget(block);
    }
    QVBoxLayout* result = guideSection(sections, QStringLiteral("result"), QStringLiteral("Then paste this as your Relay URL"));
    auto* url = selectable(cardparts::text(m_guide.resultURL, cardparts::monoFont(), ui::QMColor::accent, true));
    url->setObjectName(QStringLiteral("url"));
    result->addWidget(url);
    result->addWidget(cardparts::text(QStringLiteral("On your phone too \u2014 they dial the relay independently."),
                                      cardparts::captionFont(), ui::QMColor::inkTertiary(), true));
    QVBoxLayout* caveats = guideSection(sections, QStringLiteral("caveats"), QStringLiteral("Worth knowing"));
    for (const QString& entry : m_guide.caveats)
        caveats->addWidget(markerLine(bullet, entry));
    QVBoxLayout* tips = guideSection(sections, QStringLiteral("troubleshooting"), QStringLiteral("If it doesn't connect"));
    for (const QString& entry : relay::RelaySetupGuides::tips())
        tips->addWidget(markerLine(bullet, entry));
    sections->addStretch(1);
    scroll->setWidget(body);
    // Set after `setWidget`, which fills the column's background: the canvas shows through.
    body->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
}

} // namespace quillmar::settingsviews

#include "moc_RelaySetupStepsSheet.cpp"
