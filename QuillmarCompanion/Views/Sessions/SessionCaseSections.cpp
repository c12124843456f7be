/*
 * Builds the facts and the workers sections of a case's detail, filled once in their constructors
 * and not updated afterwards. The facts section sorts the keys, lays out key and value labels in a
 * grid and keeps the pairs for lookups. The workers section asks CrewPresentation for a crew and
 * shows either a flat list or lead, members and others. The static rows() makes the same choice as
 * plain data, so it and the constructor must change together.
 */
#include "QuillmarCompanion/Views/Sessions/SessionCaseSections.h"

#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmar::sessionviews {

namespace {

// One line of peer text in a colour token, cut at the end.
ui::ElidedLabel* memberLine(const QString& text, const QFont& font, const ui::QMColorToken& colour)
{
    // Captured by copy, because the label may call the function after this call has returned, when
    // the caller's token need not exist any more.
    return new ui::ElidedLabel(text, font, [colour] { return colour; });
}

// The runtime at the trailing edge: as wide as its text, within reason.
ui::ElidedLabel* runtimeLine(const QString& text)
{
    ui::ElidedLabel* label = memberLine(text, PaneFonts::caption(), ui::QMColor::inkTertiary());
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The floor is the text's own width up to 160: a hint of 90 gives 90, so a short runtime is
    // not squeezed, and one of 300 gives 160, so a long one can be cut when the row is narrow.
    label->setMinimumWidth(std::min(label->sizeHint().width(), 160));
    return label;
}

QWidget* memberRow(ui::QMEnvironment& environment, const Worker& worker, const QString& title)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new ui::StatusDot(environment, worker.status, 8, true));
    layout->addWidget(memberLine(title, PaneFonts::caption(), ui::QMColor::ink), 1);
    layout->addSpacing(4);
    layout->addWidget(runtimeLine(worker.runtime));
    row->setAccessibleName(title);
    return row;
}

} // namespace

SessionFactsSection::SessionFactsSection(const StringMap& facts, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(sectionLabel(kTitle));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    // Keys in code-point order (a map of strings orders by UTF-16 units).
    QStringList keys = facts.keys();
    // Comparing UCS-4 matters beyond the basic plane: U+10000 is stored as D800 DC00 and would
    // come before U+FF5E by units, yet belongs after it by code point.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    int line = 0;
    for (const QString& key : keys) {
        auto* keyLabel = new ui::TokenLabel(key, PaneFonts::caption(), ui::QMColor::inkTertiary());
        auto* value = wrappingLabel(facts.value(key), PaneFonts::caption(), ui::QMColor::ink);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // The value's own width is ignored, so a long one wraps within the stretching column
        // instead of widening the section.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(keyLabel, line, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(value, line, 1, Qt::AlignTop);
        m_rows.append({key, value});
        ++line;
    }
    grid->setColumnStretch(1, 1);
    // The grid has no parent widget until now; adding it makes the labels children of this
    // section, which then owns them, so the pointers in m_rows need no deleting.
    column->addLayout(grid);
}

QStringList SessionFactsSection::keys() const
{
    QStringList keys;
    for (const auto& row : m_rows)
        keys.append(row.first);
    return keys;
}

ui::TokenLabel* SessionFactsSection::valueLabel(const QString& key) const
{
    for (const auto& row : m_rows)
        if (row.first == key)
            return row.second;
    return nullptr;
}

// With lead A, member B and other worker C the result is A marked as lead, B indented and titled
// by its role, then C plain. Without a crew each worker is plain, in the order given.
QList<SessionMembersSection::Row> SessionMembersSection::rows(const QList<Worker>& workers)
{
    QList<Row> rows;
    const std::optional<Crew> crew = CrewPresentation::crew(workers);
    if (!crew) {
        for (const Worker& worker : workers)
            rows.append({worker.id, worker.name, false, false});
        return rows;
    }
    rows.append({crew->lead.id, crew->lead.name, false, true});
    for (const Worker& member : crew->members)
        rows.append({member.id, CrewPresentation::memberTitle(member), true, false});
    for (const Worker& other : crew->others)
        rows.append({other.id, other.name, false, false});
    return rows;
}

QString SessionMembersSection::leadAccessibleText(const Crew& crew)
{
    // The two-argument arg() fills both places in one pass, so a name that itself contains %2 is
    // left as it is; chained calls would replace it.
    return QStringLiteral("%1, lead, %2").arg(crew.lead.name, CrewPresentation::statusLine(crew));
}

SessionMembersSection::SessionMembersSection(ui::QMEnvironment& environment, const SessionGroup& group,
                                             QWidget* parent)
    : QWidget(parent), m_rows(rows(group.workers))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(sectionLabel(kTitle));
    const std::optional<Crew> crew = CrewPresentation::crew(group.workers);
    // Without a crew m_leadRow and m_statusLine stay null, so leadRow() gives null and
    // statusLine() an empty string.
    if (!crew) {
        for (const Worker& worker : group.workers)
            column->addWidget(memberRow(environment, worker, worker.name));
        return;
    }

    m_leadRow = new QWidget;
    auto* lead = new QHBoxLayout(m_leadRow);
    lead->setContentsMargins(0, 0, 0, 0);
    lead->setSpacing(8);
    lead->addWidget(new ui::StatusDot(environment, crew->lead.status, 8, true));
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(memberLine(crew->lead.name, PaneFonts::subheadline(), ui::QMColor::ink));
    const QString line = CrewPresentation::statusLine(*crew);
    m_statusLine = new ui::TokenLabel(ui::oneLineForLayout(line), PaneFonts::caption(), ui::QMColor::inkTertiary());
    text->addWidget(m_statusLine);
    lead->addLayout(text, 1);
    lead->addSpacing(4);
    lead->addWidget(runtimeLine(crew->lead.runtime));
    // One element for assistive technology: its parts are not read on their own.
    m_leadRow->setAccessibleName(leadAccessibleText(*crew));
    // This must follow the last widget added to the lead row, since it clears only the children
    // present now.
    for (QWidget* child : m_leadRow->findChildren<QWidget*>())
        child->setAccessibleName(QString());
    column->addWidget(m_leadRow);

    auto* members = new QVBoxLayout;
    members->setContentsMargins(16, 0, 0, 0);
    members->setSpacing(8);
    for (const Worker& member : crew->members)
        members->addWidget(memberRow(environment, member, CrewPresentation::memberTitle(member)));
    column->addLayout(members);
    for (const Worker& other : crew->others)
        column->addWidget(memberRow(environment, other, other.name));
}

QString SessionMembersSection::statusLine() const
{
    return m_statusLine ? m_statusLine->text() : QString();
}

} // namespace quillmar::sessionviews

#include "moc_SessionCaseSections.cpp"
