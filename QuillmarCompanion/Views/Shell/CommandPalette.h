#pragma once
// The main window's search panel: the user types part of a name and gets, in one list, the
// window's panels, the cases and the workers whose names contain it; choosing a row hands its `Choice` to the presenter and closes the panel. A
// 560 × 420 popup on the window canvas, placed over the main window, with no title bar of its
// own. It reads the runtime on every redraw, keeps nothing but the query and the cursor, and
// forgets both when it closes. Escape or a click outside closes it. Main thread only.

#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"

#include "QuillmarCompanion/Runtime/Hub/PaletteSurface.h"

#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Coding/TypedID.h"
#include "models/Sessions/SessionGroup.h"
#include "models/Workers/Worker.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QVariantAnimation>

#include <functional>
#include <utility>
#include <variant>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace quillmar::ui {
class ElidedLabel;
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::shell {

class RailButton;

class CommandPalette final : public QDialog {
    Q_OBJECT
public:
    // What choosing a row hands on: a panel, a case (its work-session id) or a worker.
    using Choice = std::variant<CompanionPanel, WorkSessionID, WorkerID>;

    struct Result {
        // "panel.<raw value>", "case.<UUID>" or "worker.<UUID>"; the row's identity.
        QString id{};
        // The searched text, shown as the row's title.
        QString name{};
        QString detail{};
        QString symbol{};
        ui::QMColorToken tint = ui::QMColor::inkSecondary;
        // "Panels", "Cases" or "Workers".
        QString section{};
        Choice choice{};

        friend bool operator==(const Result&, const Result&) = default;
    };

    using Section = std::pair<QString, QList<Result>>;

    static constexpr int kWidth = 560;
    static constexpr int kHeight = 420;
    static constexpr qsizetype kMaximumResults = 40;

    // The section names in their fixed order.
    [[nodiscard]] static QStringList sectionNames();
    // The panel's group label: "Work", "Machines", "Governance" or "Utility".
    [[nodiscard]] static QString groupLabel(CompanionPanel panel);
    // The query without leading and trailing space separators and tabs (line breaks stay).
    [[nodiscard]] static QString searchTerm(const QString& query);
    // Panels, then cases, then workers, whose names hold the search term (case and diacritics
    // aside), each in source order; the first 40.
    [[nodiscard]] static QList<Result> results(const QString& query, const QList<SessionGroup>& groups,
                                               const QList<Worker>& workers);
    // The results grouped by section in the fixed order; a section without results is left out.
    [[nodiscard]] static QList<Section> sections(const QList<Result>& results);
    // Where the popup's top-left corner goes over a window of geometry `owner`.
    [[nodiscard]] static QPoint placement(const QRect& owner, const QSize& size);
    // The cursor wrapped into the list both ways; 0 for an empty list.
    [[nodiscard]] static qsizetype selectedIndex(const QList<Result>& results, qint64 cursor);

    CommandPalette(runtime::PalettePort hub, ui::QMEnvironment& environment,
                   std::function<void(const Choice&)> onChoose, QWidget* parent = nullptr);

    // The results for the current query and the runtime's current values.
    [[nodiscard]] QList<Result> results() const;
    [[nodiscard]] qsizetype selectedIndex() const { return selectedIndex(results(), m_cursor); }
    // Return in the field: chooses the selected result; with none, nothing happens.
    void submit();
    // A click on a row: hands its choice on and closes.
    void choose(const Result& result);

    [[nodiscard]] QString query() const;
    [[nodiscard]] qint64 cursor() const { return m_cursor; }
    void moveCursor(qint64 by);

    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] RailButton* clearButton() const { return m_clearButton; }
    [[nodiscard]] QWidget* emptyState() const { return m_emptyState; }
    [[nodiscard]] QString emptyStateText() const;
    [[nodiscard]] QScrollArea* list() const { return m_list; }
    // The section headers and rows shown now, in list order; a row is checked when selected
    // and named by its result's id.
    [[nodiscard]] QList<ui::ElidedLabel*> sectionHeaders() const { return m_headers; }
    [[nodiscard]] QList<QAbstractButton*> rows() const { return m_rows; }
    [[nodiscard]] ui::ElidedLabel* pinnedHeader() const { return m_pinned; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void markSelection(bool scroll);
    void pinHeader();

    runtime::PaletteSurface& m_hub;
    ui::QMEnvironment& m_environment;
    std::function<void(const Choice&)> m_onChoose;
    qint64 m_cursor = 0;

    QLineEdit* m_field = nullptr;
    RailButton* m_clearButton = nullptr;
    QWidget* m_emptyState = nullptr;
    ui::ElidedLabel* m_emptyLine = nullptr;
    QScrollArea* m_list = nullptr;
    QWidget* m_listContent = nullptr;
    ui::ElidedLabel* m_pinned = nullptr;
    QList<ui::ElidedLabel*> m_headers;
    QList<QAbstractButton*> m_rows;
    QVariantAnimation m_scroll;
};

} // namespace quillmar::shell
