#pragma once
// A knowledge page a worker keeps (its current task, history, a decision, a policy or a note):
// the record, the five kinds with their titles, symbols and tints, the card that shows one page
// (badge, two-line title, kind and relative update time, the Markdown body in the design
// system's theme), and the display order of a set of pages. No screen of the program shows them.
// The title is worker text: plain, with control characters as visible marks; the body goes
// through the Markdown text's safe mode. Main thread only, but for the grouping (pure).

#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Tokens/QMColorToken.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

class QLabel;

namespace quillmar::ui {

class MarkdownText;

enum class KnowledgeKind { currentTask, history, decision, policy, note };

namespace KnowledgeKinds {
// Declaration order.
inline constexpr std::array<KnowledgeKind, 5> all = {KnowledgeKind::currentTask, KnowledgeKind::history,
                                                     KnowledgeKind::decision, KnowledgeKind::policy,
                                                     KnowledgeKind::note};
[[nodiscard]] QString rawValue(KnowledgeKind kind);
// An exact, case-sensitive raw value; none for any other text.
[[nodiscard]] std::optional<KnowledgeKind> fromRawValue(const QString& text);
[[nodiscard]] QString title(KnowledgeKind kind);
[[nodiscard]] QString symbol(KnowledgeKind kind);
[[nodiscard]] QMColorToken tint(KnowledgeKind kind);
} // namespace KnowledgeKinds

struct KnowledgePageModel {
    KnowledgeKind kind = KnowledgeKind::note;
    QString title;
    QString markdown;
    std::optional<Date> updatedAt;
    friend bool operator==(const KnowledgePageModel&, const KnowledgePageModel&) = default;
};

[[nodiscard]] size_t qHash(const KnowledgePageModel& page, size_t seed = 0);

namespace KnowledgeGrouping {
// Display order: current task, policy, decision, history, note.
inline constexpr std::array<KnowledgeKind, 5> order = {KnowledgeKind::currentTask, KnowledgeKind::policy,
                                                       KnowledgeKind::decision, KnowledgeKind::history,
                                                       KnowledgeKind::note};
// One pair per kind with pages, in display order, each holding its pages in input order.
[[nodiscard]] QList<std::pair<KnowledgeKind, QList<KnowledgePageModel>>> grouped(const QList<KnowledgePageModel>& pages);
// The input sorted by display order of kind, stable within a kind.
[[nodiscard]] QList<KnowledgePageModel> ordered(const QList<KnowledgePageModel>& pages);
} // namespace KnowledgeGrouping

class KnowledgePageCard final : public QMCard {
    Q_OBJECT
public:
    static constexpr int kTitleLines = 2;

    KnowledgePageCard(QMEnvironment& environment, KnowledgePageModel page, QWidget* parent = nullptr);

    [[nodiscard]] const KnowledgePageModel& page() const { return m_page; }
    // The meta row: the kind's title, and when the page has an update time, " · " and that time.
    [[nodiscard]] QString metaText() const;
    [[nodiscard]] QWidget* titleText() const { return m_title; }
    [[nodiscard]] QLabel* kindLabel() const { return m_kind; }
    [[nodiscard]] QLabel* updatedLabel() const { return m_updated; }
    [[nodiscard]] MarkdownText* body() const { return m_body; }

private:
    KnowledgePageModel m_page;
    QWidget* m_title = nullptr;
    QLabel* m_kind = nullptr;
    QLabel* m_dot = nullptr;
    QLabel* m_updated = nullptr;
    MarkdownText* m_body = nullptr;
};

} // namespace quillmar::ui
