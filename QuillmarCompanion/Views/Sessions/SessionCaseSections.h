#pragma once
// Two read-only sections of a case's detail: its facts ("Facts", one row per key in plain
// code-point order of the keys, values wrapping and selectable) and its workers ("Workers", a
// flat list, or for a crew the lead with the crew's state, its members indented and titled by
// their role, then the other workers). Names, roles, runtimes, keys and values are peer text,
// shown as plain text. Main thread only.

#include "models/Coding/StringMap.h"
#include "models/Sessions/Crew.h"
#include "models/Sessions/SessionGroup.h"

#include <QList>
#include <QWidget>

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

class SessionFactsSection final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Facts");

    explicit SessionFactsSection(const StringMap& facts, QWidget* parent = nullptr);

    // The keys as listed.
    [[nodiscard]] QStringList keys() const;
    [[nodiscard]] ui::TokenLabel* valueLabel(const QString& key) const;

private:
    QList<std::pair<QString, ui::TokenLabel*>> m_rows;
};

class SessionMembersSection final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Workers");

    // One row as shown: its title, whether it is indented (a member) and whether it is the lead's.
    struct Row {
        WorkerID workerID;
        QString title;
        bool indented = false;
        bool lead = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    SessionMembersSection(ui::QMEnvironment& environment, const SessionGroup& group, QWidget* parent = nullptr);

    // The rows of these workers, top to bottom.
    [[nodiscard]] static QList<Row> rows(const QList<Worker>& workers);
    // "<name>, lead, <status line>".
    [[nodiscard]] static QString leadAccessibleText(const Crew& crew);

    [[nodiscard]] const QList<Row>& shownRows() const { return m_rows; }
    // The lead row; none without a crew.
    [[nodiscard]] QWidget* leadRow() const { return m_leadRow; }
    [[nodiscard]] QString statusLine() const;

private:
    QList<Row> m_rows;
    QWidget* m_leadRow = nullptr;
    ui::TokenLabel* m_statusLine = nullptr;
};

} // namespace quillmar::sessionviews
