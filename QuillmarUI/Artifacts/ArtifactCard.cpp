/*
 * Decides once, in the constructor, what kind of artifact it holds, and builds either one button
 * over the whole card or a row of capsule buttons for an episode. From then on the methods tell
 * the two forms apart by which button pointers are set. Measuring, child placement and painting
 * share the same helpers, headerHeight and textWidth, so a change to one of the distances has to
 * reach all of them. Each button ends in act().
 */
#include "QuillmarUI/Artifacts/ArtifactCard.h"

#include "models/Coding/Text.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Artifacts/EpisodeDigest.h"
#include "QuillmarUI/Components/PaintedButton.h"
#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quillmar::ui {

namespace {

constexpr int kSummaryLines = 2;

QFont titleFont()
{
    QFont font = QMTypography::font(QMType::workerName);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont captionFont() { return QMTypography::font(QMType::metadata); }
QFont caption2Font() { return QMTypography::font(QMType::provenance); }

// The height of `text` wrapped at `width`, at most `limit` lines of it; drawn at `at` when a
// painter is given.
int wrapped(const QString& text, const QFont& font, int width, int limit, QPainter* painter = nullptr, QPoint at = {})
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    // Text beyond the limit gets no line and so is neither measured nor drawn; no ellipsis marks
    // the cut.
    for (int count = 0; count < limit; ++count) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A very narrow card can give a width of zero or less; one point keeps the line breaking
        // defined.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // Drawing uses the very layout that was measured, so the painted lines match the height
    // returned to headerHeight.
    if (painter)
        layout.draw(painter, at);
    return int(std::ceil(height));
}

QString viewLabel() { return QStringLiteral("View"); }

} // namespace

// The order decides: the manifest test comes first, so a manifest is an episode even if it would
// also pass as Markdown or HTML. A manifest that fails to decode does not fall through to the
// document kinds.
ArtifactCard::Kind ArtifactCard::kindOf(const ChatArtifact& artifact)
{
    if (EpisodeDigest::isManifest(artifact))
        return EpisodeDigest::decoded(artifact) ? Kind::readableManifest : Kind::unreadableManifest;
    if (artifact.isMarkdown())
        return Kind::markdown;
    if (artifact.isHTML())
        return Kind::html;
    return Kind::other;
}

QString ArtifactCard::symbolOf(Kind kind)
{
    switch (kind) {
    case Kind::readableManifest:
        return QStringLiteral("waveform");
    case Kind::unreadableManifest:
        return QStringLiteral("waveform.slash");
    case Kind::markdown:
        return QStringLiteral("doc.richtext");
    case Kind::html:
        return QStringLiteral("chart.bar.doc.horizontal");
    case Kind::other:
        break;
    }
    return QStringLiteral("doc.plaintext");
}

QString ArtifactCard::displayTitle(const ChatArtifact& artifact)
{
    // An unreadable manifest has no decoded title, so it falls back to the artifact's own.
    if (const auto manifest = EpisodeDigest::decoded(artifact))
        return manifest->title;
    return artifact.title;
}

QString ArtifactCard::visibleText(const QString& text)
{
    // One line: a line feed is a mark like every other control.
    return text::withVisibleMarks(text).replace(u'\n', QChar(char16_t(0x240A)));
}

// Members are initialised in the order the header declares them, so m_kind is worked out from
// m_artifact after the move. Moving m_kind above m_artifact in the class would make kindOf read an
// object not yet constructed.
ArtifactCard::ArtifactCard(QMEnvironment& environment, ChatArtifact artifact, Actions actions, QWidget* parent)
    : QWidget(parent),
      m_environment(environment),
      m_artifact(std::move(artifact)),
      m_actions(std::move(actions)),
      m_kind(kindOf(m_artifact))
{
    m_title = visibleText(displayTitle(m_artifact));
    switch (m_kind) {
    case Kind::readableManifest:
        // The dereference has no check of its own: kindOf gives readableManifest only when
        // decoded() returned a value for this artifact.
        m_summary = EpisodeDigest::summary(*EpisodeDigest::decoded(m_artifact));
        break;
    case Kind::unreadableManifest:
        m_summary = EpisodeDigest::unreadableMessage();
        break;
    default:
        m_summary = visibleText(m_artifact.preview());
        break;
    }

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // A document card returns from this branch with m_open set and m_listen and m_read null. An
    // episode card has m_open null and m_read set. trailingWidth, heightForWidth, resizeEvent and
    // paintEvent rely on that split.
    if (m_kind != Kind::readableManifest && m_kind != Kind::unreadableManifest) {
        // The whole card is the button; it paints only its focus ring over the card.
        m_open = new PaintedButton(this);
        m_open->setAccessibleRole(QAccessible::Button);
        // The name uses the artifact's title with its control characters made visible, the same
        // treatment the drawn title gets.
        m_open->setAccessibleName(QStringLiteral("Artifact: ") + visibleText(m_artifact.title));
        m_open->setAccessibleDescription(QStringLiteral("Opens the full document"));
        m_open->setCursor(Qt::PointingHandCursor);
        connect(m_open, &PaintedButton::activated, this, [this] { act(m_actions.onOpen); });
        return;
    }

    const bool readable = m_kind == Kind::readableManifest;
    // Bordered capsules: the tint at a low opacity under the label in the tint.
    const auto capsule = [this](const QString& label, const QString& symbolName) {
        const QColor tint = QMColor::accent.resolve();
        QColor fill = tint;
        fill.setAlphaF(0.15);
        auto* button = new FilledActionButton(m_environment, label, symbolName, fill, std::nullopt, tint, false, this);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    // Both conditions are needed: an unreadable manifest offers no Listen even when the owner
    // supplied a callback.
    if (readable && m_actions.onListen) {
        m_listen = capsule(m_actions.listenTitle, m_actions.listenSymbol);
        m_listen->setAccessibleName(m_actions.listenTitle);
        m_listen->setAccessibleDescription(QStringLiteral("Plays this episode"));
        connect(m_listen, &QAbstractButton::clicked, this, [this] { act(m_actions.onListen); });
    }
    m_read = capsule(QStringLiteral("Read"), QStringLiteral("text.alignleft"));
    m_read->setAccessibleName(QStringLiteral("Read"));
    m_read->setAccessibleDescription(readable ? QStringLiteral("Opens the episode as a document")
                                              : QStringLiteral("Opens what the artifact actually contained"));
    connect(m_read, &QAbstractButton::clicked, this, [this] { act(m_actions.onOpen); });
}

void ArtifactCard::act(const std::function<void()>& action)
{
    QMHaptics::play(m_environment, QMHaptics::Semantic::safeEvent);
    // An empty callback still gives the feedback and then does nothing; calling an empty
    // std::function would throw.
    if (action)
        action();
}

int ArtifactCard::trailingWidth() const
{
    if (!m_open)
        return 0;
    // "View", 2 points, the chevron.
    const QFontMetrics caption(captionFont());
    // The chevron is a square whose side is the ascent of the smaller font. paintEvent lays the
    // label and chevron out with the same three terms, so this width and that drawing must change
    // together.
    return caption.horizontalAdvance(viewLabel()) + kTextSpacing + QFontMetrics(caption2Font()).ascent();
}

int ArtifactCard::textWidth(int width) const
{
    // Padding, the icon, the spacing, the text, at least 4 points and the trailing label.
    const int trailing = m_open ? 4 + kSpacing + trailingWidth() : 4 + kSpacing;
    // An episode card 360 wide leaves 360 - 32 - 32 - 8 - 12 = 276 for text. A document card loses
    // the width of "View" and its chevron as well. The lower bound of 1 covers cards narrower than
    // their fixed parts.
    return std::max(1, width - 2 * kPadding - kIcon - kSpacing - trailing);
}

int ArtifactCard::headerHeight(int width) const
{
    int text = QFontMetrics(titleFont()).height();
    if (!m_summary.isEmpty())
        text += kTextSpacing + wrapped(m_summary, captionFont(), textWidth(width), kSummaryLines);
    // The taller of icon and text wins. A title of 20 and a two-line summary of 30 give 20 + 2 +
    // 30 = 52; a lone title of 20 gives 32, the icon's height.
    return std::max(kIcon, text);
}

int ArtifactCard::heightForWidth(int width) const
{
    int height = 2 * kPadding + headerHeight(width);
    // Read stands for the whole button row: Listen sits beside it and adds no height. With a
    // header of 52 and a button of 30: 32 + 52 + 8 + 30 = 122.
    if (m_read)
        height += kSpacing + m_read->sizeHint().height();
    return height;
}

QSize ArtifactCard::sizeHint() const
{
    const int width = 360;
    return {width, heightForWidth(width)};
}

void ArtifactCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_open) {
        // The button covers the card, so a tap anywhere on the row opens the document.
        m_open->setGeometry(rect());
        return;
    }
    // Listen and Read under the header, 4 points apart.
    int x = kPadding;
    const int y = kPadding + headerHeight(width()) + kSpacing;
    // An absent Listen takes no space, so Read then starts at the padding. With a Listen 80 wide,
    // Read starts at 16 + 80 + 4 = 100.
    for (QAbstractButton* button : {m_listen, m_read}) {
        if (!button)
            continue;
        const QSize size = button->sizeHint();
        button->setGeometry(x, y, size.width(), size.height());
        x += size.width() + 4;
    }
}

void ArtifactCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The card surface: paper in a rounded rectangle, its hairline inside the edge.
    const QRectF surface = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The surface is inset by half the 1 point pen, which keeps the whole outline within the
    // widget.
    painter.setPen(QPen(QMColor::hairline.resolve(), 1));
    painter.setBrush(QMColor::paper.resolve());
    painter.drawRoundedRect(surface, kCorner, kCorner);

    const int header = headerHeight(width());
    const int top = kPadding;
    // The icon on its tinted plate, centred with the text column.
    const QRect plate(kPadding, top + (header - kIcon) / 2, kIcon, kIcon);
    QColor tint = QMColor::accent.resolve();
    // Copied before the alpha is lowered: the plate gets the faint tint, the symbol the full
    // accent.
    const QColor accent = tint;
    tint.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(plate), kIconCorner, kIconCorner);
    const double side = std::round(QFontMetricsF(titleFont()).ascent());
    painter.drawPixmap(QPointF(plate.x() + (kIcon - side) / 2, plate.y() + (kIcon - side) / 2),
                       QMSymbols::pixmap(symbol(), accent, side, QMSymbols::pixelRatio(painter)));

    // The text column.
    const int left = plate.right() + 1 + kSpacing;
    // The column starts at 56: QRect::right() is the last column inside the plate, 47, hence the +
    // 1 before the spacing. The width is the one headerHeight wrapped with, so the summary breaks
    // into the same lines here.
    const int textW = textWidth(width());
    const QFontMetrics titleMetrics(titleFont());
    int textHeight = titleMetrics.height();
    const int summaryHeight = m_summary.isEmpty() ? 0 : wrapped(m_summary, captionFont(), textW, kSummaryLines);
    if (!m_summary.isEmpty())
        textHeight += kTextSpacing + summaryHeight;
    // Text taller than the icon fills the header and starts at the top. A lone title of 20 in a
    // header of 32 starts 6 lower, level with the icon's middle.
    int y = top + (header - textHeight) / 2;
    painter.setFont(titleFont());
    painter.setPen(QMColor::ink.resolve());
    painter.drawText(QRect(left, y, textW, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     titleMetrics.elidedText(m_title, Qt::ElideRight, textW));
    y += titleMetrics.height() + kTextSpacing;
    if (!m_summary.isEmpty()) {
        painter.setPen(QMColor::inkSecondary.resolve());
        wrapped(m_summary, captionFont(), textW, kSummaryLines, &painter, QPoint(left, y));
    }

    if (m_open) {
        // "View" and the chevron at the trailing end.
        const QColor tertiary = QMColor::inkTertiary().resolve();
        const QFontMetrics caption(captionFont());
        const int chevron = QFontMetrics(caption2Font()).ascent();
        const int right = width() - kPadding;
        const int centre = top + header / 2;
        painter.drawPixmap(QPointF(right - chevron, centre - chevron / 2.0),
                           QMSymbols::pixmap(QStringLiteral("chevron.right"), tertiary, chevron,
                                             QMSymbols::pixelRatio(painter)));
        painter.setFont(captionFont());
        painter.setPen(tertiary);
        // Placed from the right edge inwards. On a card 360 wide with a chevron of 9 and a label
        // of 30, the label starts at 344 - 9 - 2 - 30 = 303.
        const int labelWidth = caption.horizontalAdvance(viewLabel());
        painter.drawText(QRect(right - chevron - kTextSpacing - labelWidth, centre - caption.height() / 2, labelWidth,
                               caption.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, viewLabel());
    }
}

} // namespace quillmar::ui

#include "moc_ArtifactCard.cpp"
