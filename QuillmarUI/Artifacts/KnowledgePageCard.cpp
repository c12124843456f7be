/*
 * Names, orders and draws knowledge pages. The KnowledgeKinds functions map a kind to its stored
 * word, title, symbol and tint; the badge and the card take their texts and colours from there.
 * KnowledgeGrouping arranges pages by its own display order, which differs from the declaration
 * order. The card builds its widgets once in the constructor from the page it keeps, and
 * metaText() later reads the kind from that page and the time from the label made then.
 */
#include "QuillmarUI/Artifacts/KnowledgePageCard.h"

#include "QuillmarUI/Artifacts/ArtifactParts.h"
#include "QuillmarUI/Components/MarkdownText.h"
#include "QuillmarUI/Components/MarkdownTheme.h"
#include "QuillmarUI/Components/PaintedElement.h"
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Platform/QMRelativeDate.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHashFunctions>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::ui {

namespace KnowledgeKinds {

QString rawValue(KnowledgeKind kind)
{
    // A note leaves the switch and returns at the end, which also gives any value outside the
    // enumeration a word. Without a default case, compilers can warn when a new kind isn't handled
    // here.
    switch (kind) {
    case KnowledgeKind::currentTask:
        return QStringLiteral("currentTask");
    case KnowledgeKind::history:
        return QStringLiteral("history");
    case KnowledgeKind::decision:
        return QStringLiteral("decision");
    case KnowledgeKind::policy:
        return QStringLiteral("policy");
    case KnowledgeKind::note:
        break;
    }
    return QStringLiteral("note");
}

std::optional<KnowledgeKind> fromRawValue(const QString& text)
{
    // Searches through rawValue() itself, so the two directions can't drift apart: "policy" gives
    // the policy kind, while "Policy" and an empty text match nothing.
    for (KnowledgeKind kind : all) {
        if (rawValue(kind) == text)
            return kind;
    }
    return std::nullopt;
}

QString title(KnowledgeKind kind)
{
    switch (kind) {
    case KnowledgeKind::currentTask:
        return QStringLiteral("Current Task");
    case KnowledgeKind::history:
        return QStringLiteral("History");
    case KnowledgeKind::decision:
        return QStringLiteral("Decision");
    case KnowledgeKind::policy:
        return QStringLiteral("Policy");
    case KnowledgeKind::note:
        break;
    }
    return QStringLiteral("Note");
}

QString symbol(KnowledgeKind kind)
{
    switch (kind) {
    case KnowledgeKind::currentTask:
        return QStringLiteral("target");
    case KnowledgeKind::history:
        return QStringLiteral("clock.arrow.circlepath");
    case KnowledgeKind::decision:
        return QStringLiteral("signpost.right.fill");
    case KnowledgeKind::policy:
        return QStringLiteral("checkmark.shield.fill");
    case KnowledgeKind::note:
        break;
    }
    return QStringLiteral("note.text");
}

QMColorToken tint(KnowledgeKind kind)
{
    switch (kind) {
    case KnowledgeKind::currentTask:
        return QMColor::accent;
    case KnowledgeKind::history:
        // The violet of reviewing workers and queued cases.
        return QMColor::review;
    case KnowledgeKind::decision:
        // The second colour of the identity palette (teal).
        return QMColor::workerPalette[1];
    case KnowledgeKind::policy:
        return QMColor::attention;
    case KnowledgeKind::note:
        break;
    }
    return QMColor::inkSecondary;
}

} // namespace KnowledgeKinds

size_t qHash(const KnowledgePageModel& page, size_t seed)
{
    // Covers the same fields as the defaulted comparison, so equal pages get equal hashes. A new
    // field of the model takes part in the comparison by itself but has to be added here by hand.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, KnowledgeKinds::rawValue(page.kind));
    seed = combine(seed, page.title);
    seed = combine(seed, page.markdown);
    if (page.updatedAt) {
        // The 1 or 0 mixes in whether there is a date at all, so a page without one is told apart
        // from a page dated at zero seconds.
        seed = combine(seed, 1);
        seed = combine(seed, page.updatedAt->unixSeconds());
    } else {
        seed = combine(seed, 0);
    }
    return seed;
}

namespace KnowledgeGrouping {

QList<std::pair<KnowledgeKind, QList<KnowledgePageModel>>> grouped(const QList<KnowledgePageModel>& pages)
{
    QList<std::pair<KnowledgeKind, QList<KnowledgePageModel>>> groups;
    // The outer loop runs over the kinds, which gives the display order; the inner one keeps the
    // input order. Note A, policy B, note C become (policy: B), (note: A, C). Kinds without pages
    // make no group, and empty input gives an empty list.
    for (KnowledgeKind kind : order) {
        QList<KnowledgePageModel> ofKind;
        for (const KnowledgePageModel& page : pages) {
            if (page.kind == kind)
                ofKind << page;
        }
        if (!ofKind.isEmpty())
            groups.append({kind, std::move(ofKind)});
    }
    return groups;
}

QList<KnowledgePageModel> ordered(const QList<KnowledgePageModel>& pages)
{
    QList<KnowledgePageModel> result;
    // Each page has exactly one kind and `order` lists all five once, so the result is as long as
    // the input.
    result.reserve(pages.size());
    for (const auto& [kind, ofKind] : grouped(pages))
        result << ofKind;
    return result;
}

} // namespace KnowledgeGrouping

namespace {

// The kind's symbol on a disc of its tint.
class KindBadge final : public QWidget {
public:
    KindBadge(KnowledgeKind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
    {
        // The fixed square makes the ellipse filling the widget a circle. The badge is hidden from
        // accessibility because the kind is already spoken by the card's name and the kind label.
        setFixedSize(28, 28);
        hideFromAccessibility(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor tint = KnowledgeKinds::tint(m_kind).resolve();
        painter.setPen(Qt::NoPen);
        // The disc is a faint wash of the same tint that the symbol has at full strength, so one
        // colour per kind serves both.
        painter.setBrush(ArtifactParts::withOpacity(tint, 0.14));
        painter.drawEllipse(QRectF(rect()));
        QFont font = QMTypography::font(QMType::messagePreview);
        font.setWeight(QFont::DemiBold);
        // The symbol is sized by the font's ascent, so it grows with the text style; a whole
        // number keeps its edges sharper.
        const double side = std::round(QFontMetricsF(font).ascent());
        painter.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2),
                           QMSymbols::pixmap(KnowledgeKinds::symbol(m_kind), tint, side, QMSymbols::pixelRatio(painter)));
    }

private:
    KnowledgeKind m_kind;
};

} // namespace

KnowledgePageCard::KnowledgePageCard(QMEnvironment& environment, KnowledgePageModel page, QWidget* parent)
    : QMCard(environment, QMCardLevel::paper, 12, parent), m_page(std::move(page))
{
    // Read from m_page: the parameter `page` has been moved from by now.
    const QString kindTitle = KnowledgeKinds::title(m_page.kind);
    // This treated title goes to the accessible name as well as to the visible text, so both carry
    // the same characters.
    const QString title = ArtifactParts::shown(m_page.title);
    setAccessibleName(kindTitle + QStringLiteral(": ") + title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // Made without a parent and given to the card by setContent() at the end, once it is filled.
    // The child widgets below name it as their parent from the start.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new KindBadge(m_page.kind, content), 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_title = new TextRuns({{title, QMTypography::font(QMType::workerName), [] { return QMColor::ink; }}}, kTitleLines,
                           content);
    m_title->setAccessibleName(title);
    lines->addWidget(m_title);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(4);
    // The label's text goes through the type style's displayText(), so it may differ from the
    // plain title; the accessible name is set to the plain one.
    m_kind = ArtifactParts::plainLabel(QMTypography::displayText(QMType::statusWord, kindTitle),
                                       QMTypography::font(QMType::statusWord), KnowledgeKinds::tint(m_page.kind), content);
    m_kind->setAccessibleName(kindTitle);
    meta->addWidget(m_kind, 0, Qt::AlignVCenter);
    // Without a date neither the dot nor the time is made, and m_dot and m_updated stay null.
    // Callers of updatedLabel() must expect that.
    if (m_page.updatedAt) {
        m_dot = ArtifactParts::plainLabel(QStringLiteral("\u00b7"), QMTypography::font(QMType::metadata),
                                          QMColor::inkSecondary, content);
        meta->addWidget(m_dot, 0, Qt::AlignVCenter);
        // Worded against the environment's clock once, at construction; nothing in this class
        // rewrites it as time passes.
        m_updated = ArtifactParts::plainLabel(QMRelativeDate::named(*m_page.updatedAt, environment.clock()),
                                              QMTypography::font(QMType::metadata), QMColor::inkSecondary, content);
        meta->addWidget(m_updated, 0, Qt::AlignVCenter);
    }
    // Takes up the spare width so that the kind, dot and time stay together at the left.
    meta->addStretch(1);
    lines->addLayout(meta);
    header->addLayout(lines, 1);
    column->addLayout(header);

    auto* divider = new HairlineRule(Qt::Horizontal, content);
    column->addWidget(divider);

    m_body = new MarkdownText(m_page.markdown, QMTypography::font(QMType::body), QMMarkdownTheme::shared(), false, content);
    column->addWidget(m_body);
    setContent(content);
}

QString KnowledgePageCard::metaText() const
{
    // Uses the title rather than the kind label's text, which may have been changed for display. A
    // decision without a date gives just "Decision".
    QString text = KnowledgeKinds::title(m_page.kind);
    if (m_updated)
        text += QStringLiteral(" \u00b7 ") + m_updated->text();
    return text;
}

} // namespace quillmar::ui

#include "moc_KnowledgePageCard.cpp"
