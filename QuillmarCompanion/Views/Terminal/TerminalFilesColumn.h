#pragma once
// The list side of the terminal panel's split: the tree of the files in the folder a terminal
// worker's own terminal works in. Folders open and close in place; files do nothing. A
// terminal without a folder on this computer (inside a box), or a worker whose own terminal is
// gone, shows one note instead. It only reads, through the panel's `runtime::TerminalsSurface`.
//
// Folders are listed when the column is made, when it is given another worker and when a
// folder opens or closes, never while it paints; each folder shows at most
// `kMaxEntriesPerFolder` entries, then a line saying how many more it holds. The open folders
// (`expanded`) belong to the column, not to a worker.
//
// Thread: main thread only.

#include "QuillmarCompanion/Runtime/Hub/TerminalsSurface.h"

#include "protocol/Messages/TerminalMessages.h"

#include "models/Coding/TypedID.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::terminalviews {

class TerminalStripButton;

class TerminalFilesColumn final : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxEntriesPerFolder = 2000;
    static constexpr int kIndent = 12;
    static constexpr int kLeading = 8;

    // One visible line of the tree.
    struct Row {
        QString name;
        // Relative to the terminal's folder: the name at the top level, else the parent's
        // path, "/" and the name.
        QString path;
        int depth = 0;
        bool isDirectory = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    // A row, or (without a row) the line after a cut folder's entries.
    struct Line {
        std::optional<Row> row;
        qsizetype more = 0;
        int depth = 0;
    };

    using Lister = std::function<QList<TerminalTreeEntry>(const QString& path)>;

    // The lines of the folder `path` at `depth` and of every open folder under it.
    [[nodiscard]] static QList<Line> lines(const Lister& list, const QSet<QString>& expanded,
                                           const QString& path = QString(), int depth = 0);
    // "… and N more".
    [[nodiscard]] static QString moreText(qsizetype more);
    [[nodiscard]] static QString boxNote();

    TerminalFilesColumn(runtime::TerminalsPort terminals, ui::QMEnvironment& environment, WorkerID worker,
                        QWidget* parent = nullptr);

    [[nodiscard]] const WorkerID& worker() const { return m_worker; }
    // Shows another worker's folder; the open folders stay as they are.
    void setWorker(WorkerID worker);
    [[nodiscard]] const QSet<QString>& expanded() const { return m_expanded; }
    // What a click on the row of `path` does: a folder opens or closes, a file nothing.
    void activate(const Row& row);
    // Lists again.
    void reload();

    [[nodiscard]] QList<Row> rows() const;
    [[nodiscard]] const QList<Line>& shownLines() const { return m_lines; }
    [[nodiscard]] bool showsBoxNote() const { return m_boxNote != nullptr; }
    [[nodiscard]] QList<TerminalStripButton*> rowButtons() const;

private:
    void rebuild();

    runtime::TerminalsSurface& m_terminals;
    ui::QMEnvironment& m_environment;
    WorkerID m_worker;
    QSet<QString> m_expanded;
    QList<Line> m_lines;
    QWidget* m_page = nullptr;
    QVBoxLayout* m_stack = nullptr;
    QList<QWidget*> m_items;
    ui::TokenLabel* m_boxNote = nullptr;
};

} // namespace quillmar::terminalviews
