/*
 * Flattens the folder tree of a worker's "main" terminal into a list of lines and shows each line
 * as a widget in a scrolling column. A change of worker or a click on a folder alters one piece of
 * state and ends in reload(), which reads the tree through the hub and hands the new lines to
 * rebuild(). The widgets in m_items stand in the same order as m_lines, except that without a
 * folder m_lines is empty and the note is the one item.
 */
#include "QuillmarCompanion/Views/Terminal/TerminalFilesColumn.h"

#include "QuillmarCompanion/Runtime/Hub/TerminalsSurface.h"
#include "QuillmarCompanion/Views/Terminal/TerminalStripButton.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "adapters/Terminal/TerminalDriver.h"

#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmar::terminalviews {

namespace {

QFont columnCaptionFont() { return ui::QMTypography::font(ui::QMType::metadata); }

} // namespace

// Walks depth first, so a folder's contents follow its own row and come before its next sibling.
// With `src` open and holding `b.cpp`, beside a file `a.txt`, the result is `src` at depth 0,
// `src/b.cpp` at depth 1, `a.txt` at depth 0. A path in `expanded` that is not reached, because
// its parent is closed, costs no listing.
QList<TerminalFilesColumn::Line> TerminalFilesColumn::lines(const Lister& list, const QSet<QString>& expanded,
                                                            const QString& path, int depth)
{
    QList<Line> out;
    const QList<TerminalTreeEntry> entries = list(path);
    const qsizetype shown = std::min(entries.size(), kMaxEntriesPerFolder);
    for (qsizetype i = 0; i < shown; ++i) {
        const TerminalTreeEntry& entry = entries[i];
        Row row{entry.name, path.isEmpty() ? entry.name : path + u'/' + entry.name, depth, entry.isDirectory};
        const bool open = row.isDirectory && expanded.contains(row.path);
        out.append(Line{row, 0, depth});
        if (open)
            out.append(lines(list, expanded, row.path, depth + 1));
    }
    // A folder of 2003 entries gives 2000 rows and then a line with `more` = 3. It keeps the
    // folder's own depth, since lines of open subfolders may stand just above it.
    if (entries.size() > shown)
        out.append(Line{std::nullopt, entries.size() - shown, depth});
    return out;
}

QString TerminalFilesColumn::moreText(qsizetype more)
{
    return QStringLiteral("\u2026 and %1 more").arg(more);
}

QString TerminalFilesColumn::boxNote() { return QStringLiteral("This terminal's files live inside its box."); }

TerminalFilesColumn::TerminalFilesColumn(runtime::TerminalsPort terminals, ui::QMEnvironment& environment,
                                         WorkerID worker, QWidget* parent)
    : QWidget(parent), m_terminals(terminals.open(this)), m_environment(environment), m_worker(worker)
{
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFocusPolicy(Qt::NoFocus);
    m_page = new QWidget;
    m_stack = new QVBoxLayout(m_page);
    m_stack->setContentsMargins(0, 4, 0, 4);
    m_stack->setSpacing(0);
    // Stays the last item: rebuild() inserts from index 0 upwards, so a short tree sits at the
    // top.
    m_stack->addStretch(1);
    scroll->setWidget(m_page);
    // Has to follow setWidget(), which turns background filling on for the widget it is given.
    m_page->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    reload();
}

void TerminalFilesColumn::setWorker(WorkerID worker)
{
    m_worker = worker;
    reload();
}

void TerminalFilesColumn::activate(const Row& row)
{
    if (!row.isDirectory)
        return;
    // remove() returns false when the path was not in the set, which means the folder was closed.
    // Open folders below a closed one stay in the set and show open again with their parent.
    if (!m_expanded.remove(row.path))
        m_expanded.insert(row.path);
    reload();
}

void TerminalFilesColumn::reload()
{
    const std::shared_ptr<terminal::TerminalDriver> main = m_terminals.terminalDriver(m_worker, QStringLiteral("main"));
    const bool hasFolder = main && main->rootDirectory().has_value();
    m_lines.clear();
    if (hasFolder) {
        const WorkerID worker = m_worker;
        runtime::TerminalsSurface& hub = m_terminals;
        m_lines = lines([&hub, worker](const QString& path) { return hub.terminalTree(worker, path); }, m_expanded);
    }
    rebuild();
    // Comes after rebuild(), which clears m_items and m_boxNote. Being in m_items, the note is
    // removed by the next rebuild. A folder that exists but is empty shows neither rows nor note.
    if (!hasFolder) {
        m_boxNote = new ui::TokenLabel(boxNote(), columnCaptionFont(), ui::QMColor::inkTertiary(), m_page);
        m_boxNote->setContentsMargins(8, 8, 8, 8);
        m_boxNote->setWordWrap(true);
        m_stack->insertWidget(0, m_boxNote);
        m_items.append(m_boxNote);
    }
}

void TerminalFilesColumn::rebuild()
{
    // A row may be rebuilt from its own click: the old ones go once the click is over.
    QString focusedPath;
    for (QWidget* item : std::as_const(m_items)) {
        // Read before hide(), because a hidden widget loses the focus.
        if (item->hasFocus())
            focusedPath = item->property("path").toString();
        item->hide();
        m_stack->removeWidget(item);
        item->deleteLater();
    }
    m_items.clear();
    m_boxNote = nullptr;
    int at = 0;
    for (const Line& line : std::as_const(m_lines)) {
        QWidget* item = nullptr;
        if (line.row) {
            const Row row = *line.row;
            TerminalStripButton::Look look;
            look.symbol = row.isDirectory ? (m_expanded.contains(row.path) ? QStringLiteral("chevron.down")
                                                                            : QStringLiteral("chevron.right"))
                                          : QStringLiteral("doc");
            look.symbolSize = 9;
            look.symbolBox = 10;
            look.symbolInk = [] { return ui::QMColor::inkTertiary(); };
            look.title = row.name;
            look.titleFont = columnCaptionFont();
            look.titleInk = row.isDirectory ? TerminalStripButton::Ink([] { return ui::QMColor::ink; })
                                            : TerminalStripButton::Ink([] { return ui::QMColor::inkSecondary; });
            // A row at depth 2 starts at 2 * 12 + 8 = 32.
            look.padding = QMargins(row.depth * kIndent + kLeading, 3, 8, 3);
            look.radius = 4;
            look.fullWidth = true;
            auto* button = new TerminalStripButton(m_environment, look, row.name, m_page);
            button->setProperty("path", row.path);
            // The row is captured by value: the click leads to reload(), which clears m_lines
            // while this handler still runs.
            connect(button, &QAbstractButton::clicked, this, [this, row] { activate(row); });
            item = button;
        } else {
            auto* more = new ui::TokenLabel(moreText(line.more), columnCaptionFont(), ui::QMColor::inkTertiary(), m_page);
            more->setContentsMargins(line.depth * kIndent + kLeading, 3, 8, 3);
            item = more;
        }
        m_stack->insertWidget(at++, item);
        m_items.append(item);
        // Gives the focus back to the row with the same path, so a folder can be toggled
        // repeatedly from the keyboard. If the path is no longer listed, no row takes it.
        if (!focusedPath.isEmpty() && item->property("path").toString() == focusedPath)
            item->setFocus(Qt::OtherFocusReason);
    }
}

QList<TerminalFilesColumn::Row> TerminalFilesColumn::rows() const
{
    QList<Row> out;
    for (const Line& line : m_lines)
        if (line.row)
            out.append(*line.row);
    return out;
}

QList<TerminalStripButton*> TerminalFilesColumn::rowButtons() const
{
    QList<TerminalStripButton*> out;
    for (QWidget* item : m_items)
        if (auto* button = qobject_cast<TerminalStripButton*>(item))
            out.append(button);
    return out;
}

} // namespace quillmar::terminalviews

#include "moc_TerminalFilesColumn.cpp"
