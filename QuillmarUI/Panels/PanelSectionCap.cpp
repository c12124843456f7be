/*
 * Builds the heading row and the introductory paragraph that panel bodies use. Both widgets create
 * their labels as children and hand them to a layout, so Qt's parent ownership frees them; nothing
 * is deleted here. Text colours come from tokens passed to the labels, while the rule beside a
 * heading resolves its token in its own paint.
 */
#include "QuillmarUI/Panels/PanelSectionCap.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QHBoxLayout>
#include <QPainter>

namespace quillmar::ui {

namespace {

// The rule of a cap: one pixel high, centred in the row, in the hairline colour.
class CapRule final : public QWidget {
public:
    explicit CapRule(QWidget* parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMinimumWidth(0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Integer division picks the row: a height of 17 puts the rule at y = 8.
        painter.fillRect(QRect(0, height() / 2, width(), 1), QMColor::hairline.resolve());
    }
};

// Starts from the token's font and resets its weight, so the count stays lighter whatever weight
// that token carries.
QFont countFont()
{
    QFont font = QMTypography::font(QMType::progressValue);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace

PanelSectionCap::PanelSectionCap(const QString& title, std::optional<qint64> count, const QMColorToken& tint,
                                 QWidget* parent)
    : QWidget(parent),
      m_title(new TokenLabel(title.toUpper(), QMTypography::font(QMType::statusWord), tint, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_title);
    // Tests whether a count was given, not its value, so a count of 0 is still shown.
    if (count) {
        m_count = new TokenLabel(QString::number(*count), countFont(), tint, this, 0.8);
        row->addWidget(m_count);
    }
    // The stretch of 1 gives the rule the width the labels leave over.
    row->addWidget(new CapRule(this), 1);
    // One element for assistive technologies: a heading named by the title and the count.
    setAccessibleName(count ? title + QStringLiteral(", ") + QString::number(*count) : title);
    m_title->setAccessibleName(QString());
}

PanelLede::PanelLede(const QString& text, QWidget* parent)
    : QWidget(parent), m_label(new TokenLabel(text, QMTypography::font(QMType::body), QMColor::inkSecondary, this))
{
    // Without wrapping, a long paragraph would force its full single-line width on the panel.
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* column = new QHBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_label, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString PanelLede::text() const
{
    return m_label->text();
}

} // namespace quillmar::ui

#include "moc_PanelSectionCap.cpp"
