// The files column over real folders through the real runtime: order, hidden entries, nested
// folders, files, the box note, names a box might print, folders that cannot be read or went
// away, a very large folder; and the hub's own listing rules.

#include "PanelFixture.h"

#include "QuillmarCompanion/Runtime/Terminals/TerminalReads.h"
#include "QuillmarCompanion/Views/Terminal/TerminalFilesColumn.h"
#include "QuillmarCompanion/Views/Terminal/TerminalStripButton.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::terminalviews::tests {
namespace {

using Row = TerminalFilesColumn::Row;

void touch(const QString& path) { QFile(path).open(QIODevice::WriteOnly); }

QStringList paths(const QList<Row>& rows)
{
    QStringList out;
    for (const Row& row : rows)
        out.append(row.path);
    return out;
}

struct ColumnFixture : PanelFixture {
    QString root = folder(QStringLiteral("work"));
    WorkerID worker = add(QStringLiteral("w"), root, std::nullopt, WorkerStatus::idle, false);

    ColumnFixture()
    {
        QDir(root).mkpath(QStringLiteral("b-dir/inner"));
        QDir(root).mkpath(QStringLiteral("C-dir"));
        for (const char* name : {"C.txt", "b.txt", "a.txt", ".hidden", ".DS_Store", "b-dir/x.md", "b-dir/inner/y.md"})
            touch(root + u'/' + QLatin1StringView(name));
    }

    [[nodiscard]] std::unique_ptr<TerminalFilesColumn> column()
    {
        return std::make_unique<TerminalFilesColumn>(*runtime, environment, worker);
    }
};

TEST(TerminalFilesColumn, FoldersFirstCaseInsensitiveAndNestedStateKept)
{
    ColumnFixture f;
    auto column = f.column();
    EXPECT_FALSE(column->showsBoxNote());
    EXPECT_EQ(paths(column->rows()),
              (QStringList{u"b-dir"_qs, u"C-dir"_qs, u".hidden"_qs, u"a.txt"_qs, u"b.txt"_qs, u"C.txt"_qs}));
    EXPECT_EQ(column->rows()[0], (Row{u"b-dir"_qs, u"b-dir"_qs, 0, true}));

    column->activate(column->rows()[0]);
    column->activate(Row{u"inner"_qs, u"b-dir/inner"_qs, 1, true});
    EXPECT_EQ(paths(column->rows()).mid(0, 5),
              (QStringList{u"b-dir"_qs, u"b-dir/inner"_qs, u"b-dir/inner/y.md"_qs, u"b-dir/x.md"_qs, u"C-dir"_qs}));
    EXPECT_EQ(column->rows()[2], (Row{u"y.md"_qs, u"b-dir/inner/y.md"_qs, 2, false}));
    // Drawn: the open chevron, 12 points more per level.
    const QList<TerminalStripButton*> buttons = column->rowButtons();
    EXPECT_EQ(buttons[0]->look().symbol, QStringLiteral("chevron.down"));
    EXPECT_EQ(buttons[4]->look().symbol, QStringLiteral("chevron.right"));
    EXPECT_EQ(buttons[3]->look().symbol, QStringLiteral("doc"));
    EXPECT_EQ(buttons[2]->look().padding.left(), 2 * 12 + 8);
    EXPECT_EQ(buttons[2]->accessibleName(), QStringLiteral("y.md"));

    // Closing the outer folder hides both levels and keeps the inner one open.
    column->activate(column->rows()[0]);
    EXPECT_EQ(column->rows().size(), 6);
    EXPECT_TRUE(column->expanded().contains(u"b-dir/inner"_qs));
    column->activate(column->rows()[0]);
    EXPECT_EQ(column->rows()[2].path, QStringLiteral("b-dir/inner/y.md"));

    // A file does nothing, also from a real click.
    const QList<Row> before = column->rows();
    const QSet<QString> open = column->expanded();
    column->rowButtons()[3]->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(column->rows(), before);
    EXPECT_EQ(column->expanded(), open);
    // A folder from a real click.
    column->rowButtons()[0]->click();
    EXPECT_EQ(column->rows().size(), 6);
}

TEST(TerminalFilesColumn, BoxesUnreadableAndVanishedFolders)
{
    ColumnFixture f;
    // Inside a box, or its own terminal gone: the note alone.
    const WorkerID boxed = f.add(QStringLiteral("boxed"), std::nullopt, std::nullopt, WorkerStatus::idle, false);
    auto column = f.column();
    column->setWorker(boxed);
    EXPECT_TRUE(column->showsBoxNote());
    EXPECT_TRUE(column->rows().isEmpty());
    column->setWorker(f.worker);
    EXPECT_FALSE(column->showsBoxNote());
    f.owner->dropDriver(f.worker, u"main"_qs);
    column->reload();
    EXPECT_TRUE(column->showsBoxNote());

    // An empty folder: no rows and no note.
    ColumnFixture g;
    QDir(g.root).removeRecursively();
    QDir().mkpath(g.root);
    auto empty = g.column();
    EXPECT_TRUE(empty->rows().isEmpty());
    EXPECT_FALSE(empty->showsBoxNote());

    // A folder that cannot be read: the open chevron over nothing. One deleted while open:
    // its row goes and its open state has no effect.
    ColumnFixture h;
    auto tree = h.column();
    const QString locked = h.root + QStringLiteral("/C-dir");
    touch(locked + QStringLiteral("/secret"));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    tree->activate(tree->rows()[1]);
    if (::geteuid() != 0) {
        EXPECT_EQ(paths(tree->rows()).mid(1, 2), (QStringList{u"C-dir"_qs, u".hidden"_qs}));
    }
    EXPECT_EQ(tree->rowButtons()[1]->look().symbol, QStringLiteral("chevron.down"));
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    tree->activate(tree->rows()[0]);
    ASSERT_TRUE(QDir(h.root + QStringLiteral("/b-dir")).removeRecursively());
    tree->reload();
    EXPECT_FALSE(paths(tree->rows()).contains(u"b-dir"_qs));
    EXPECT_TRUE(tree->expanded().contains(u"b-dir"_qs));
}

TEST(TerminalFilesColumn, OnlyPlainNamesAndAtMostTwoThousandAFolder)
{
    // Names a program inside a box might print: only plain ones are kept.
    struct NameCase {
        QString name;
        bool kept;
    };
    const QList<NameCase> names{
        {QString(), false},           {u"."_qs, false},        {u".."_qs, false},
        {u"a/b"_qs, false},           {u"../x"_qs, false},     {u"/etc"_qs, false},
        {QStringLiteral("x") + QChar(0) + u"y", false},        {u".DS_Store"_qs, false},
        {u"ok"_qs, true},             {u"..."_qs, true},       {u".env"_qs, true},
        {u"with space"_qs, true},
    };
    for (const NameCase& c : names) {
        const QList<TerminalTreeEntry> kept = runtime::TerminalReads::listing({TerminalTreeEntry{c.name, false, 0}});
        EXPECT_EQ(kept.size(), c.kept ? 1 : 0) << c.name.toStdString();
    }
    // Paths that leave the folder list nothing.
    for (const QString& path : {u".."_qs, u"../"_qs, u"a/../.."_qs, u"/etc"_qs, u"x/../../y"_qs})
        EXPECT_EQ(runtime::TerminalReads::insideFolder(path), std::nullopt) << path.toStdString();
    EXPECT_EQ(runtime::TerminalReads::insideFolder(u"./a//b/./"_qs), QStringLiteral("a/b"));
    EXPECT_EQ(runtime::TerminalReads::insideFolder(u"a/../b"_qs), QStringLiteral("b"));

    ColumnFixture f;
    f.owner->extraEntries = {{u".."_qs, true, 0}, {u"../../etc"_qs, true, 0}, {QString(), false, 0}, {u"box"_qs, true, 0}};
    EXPECT_TRUE(f.runtime->terminalTree(f.worker, u"../"_qs).isEmpty());
    EXPECT_FALSE(f.owner->calls.contains(u"tree ../"_qs));
    auto column = f.column();
    EXPECT_EQ(paths(column->rows()).mid(0, 3), (QStringList{u"b-dir"_qs, u"box"_qs, u"C-dir"_qs}));
    for (const Row& row : column->rows())
        EXPECT_FALSE(row.path.contains(u".."_qs)) << row.path.toStdString();

    // 5,000 entries: 2,000 rows, then the count of the rest.
    ColumnFixture big;
    const QString many = big.root + QStringLiteral("/b-dir/many");
    QDir().mkpath(many);
    for (int i = 0; i < 5000; ++i)
        touch(many + QStringLiteral("/f%1").arg(i, 4, 10, QChar(u'0')));
    auto large = big.column();
    large->activate(large->rows()[0]);
    large->activate(Row{u"many"_qs, u"b-dir/many"_qs, 1, true});
    qsizetype inside = 0;
    for (const Row& row : large->rows())
        inside += row.path.startsWith(u"b-dir/many/") ? 1 : 0;
    EXPECT_EQ(inside, 2000);
    bool said = false;
    for (const TerminalFilesColumn::Line& line : large->shownLines())
        said = said || (!line.row && line.more == 3000 && line.depth == 2);
    EXPECT_TRUE(said);
    EXPECT_EQ(TerminalFilesColumn::moreText(3000), QStringLiteral("\u2026 and 3000 more"));
}

} // namespace
} // namespace quillmar::terminalviews::tests
