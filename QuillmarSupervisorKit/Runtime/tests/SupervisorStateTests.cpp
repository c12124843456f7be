// The supervisor's state file: its sorted text and round trip, what a save that fails leaves,
// and the files that do not decode, read worker by worker and kept aside.

#include "QuillmarSupervisorKit/Runtime/SupervisorState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace state_tests {

using supervisor::SupervisorState;

// Both workers of twoWorkers() carry this same manifest, so its homepage reaches the saved text,
// where the save test looks for it with unescaped slashes.
RuntimeManifest manifest()
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("com.example.shim");
    manifest.name = QStringLiteral("Example shim");
    manifest.homepage = QUrl(QStringLiteral("https://example.com/shim"));
    return manifest;
}

// Name and ID are derived from the channel: the name adds "-name", and the last digit of the ID is
// the channel's length modulo 10. "zeta" gives 4 and "alpha" gives 5, so two channels of equal
// length would get the same worker ID.
SupervisorState::AdoptedWorker worker(const QString& channel, quint64 highWater, qint64 ms)
{
    return {channel, channel + QStringLiteral("-name"),
            WorkerID(QUuid(QStringLiteral("6A1F3C2E-0000-4000-8000-00000000000%1").arg(channel.size() % 10))),
            manifest(), highWater, Date::fromUnixMilliseconds(ms)};
}

// "zeta" goes in before "alpha", so a saved text with alpha first shows sorting and not insertion
// order. Its high water is 2^64 − 1, the largest quint64, which a double cannot hold exactly.
SupervisorState twoWorkers()
{
    SupervisorState state;
    state.workers.insert(QStringLiteral("zeta"), worker(QStringLiteral("zeta"), 18'446'744'073'709'551'615ULL, 1'740'820'500'250));
    state.workers.insert(QStringLiteral("alpha"), worker(QStringLiteral("alpha"), 7, 1'740'820'500'001));
    return state;
}

// An unopenable file and an empty one both give empty bytes, so a caller that must tell them apart
// has to check that the file exists as well.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and returns only from this helper, not from the calling test.
// The text is flushed when `file` goes out of scope, so a load right after the call reads all of
// it.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(SupervisorState, SavesSortedAndLoadsBackEqual)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString path = SupervisorState::filePath(root.path());
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("supervisor-state.json"));

    ASSERT_TRUE(SupervisorState{}.save(root.path()));
    // An empty state still writes the workers key, while empty swaps leave no key at all. The
    // decode table below relies on the difference: a text without workers is kept aside as
    // unreadable.
    EXPECT_EQ(readFile(path), QByteArray(R"({"workers":{}})"));
    EXPECT_EQ(SupervisorState::load(root.path()), SupervisorState{});

    const SupervisorState state = twoWorkers();
    ASSERT_TRUE(state.save(root.path()));
    const QByteArray text = readFile(path);
    // The raw text is compared because a round trip would pass with keys in another order. Sorting
    // holds inside an entry too: at, channel, manifest. 1'740'820'500'001 ms comes out as
    // 09:15:00.001Z, so the milliseconds survive.
    EXPECT_TRUE(text.startsWith(R"({"workers":{"alpha":{"at":"2025-03-01T09:15:00.001Z","channel":"alpha","manifest":{)"))
        << text.constData();
    // All twenty digits must be there; a number that passed through a double would have been
    // rounded up to 2^64.
    EXPECT_TRUE(text.contains(R"("outboundHighWater":18446744073709551615,"registeredName":"zeta-name","workerID":"6A1F3C2E-)"))
        << text.constData();
    EXPECT_TRUE(text.contains(R"("homepage":"https://example.com/shim")"));
    // The mask keeps just the read bits of group and others, so the result is empty exactly when
    // neither of them may read the file.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});
    EXPECT_EQ(SupervisorState::load(root.path()), state);
}

TEST(SupervisorState, KeepsTheSwapsSentAndFollowsNoLink)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    SupervisorState state = twoWorkers();
    // One swap pairs a worker ID with a session ID. The worker is the one that twoWorkers() builds
    // for "alpha", and the session is written under the key caseID. Sorted keys put swaps ahead of
    // workers in the text.
    state.swaps = {{WorkerID(QUuid(QStringLiteral("6A1F3C2E-0000-4000-8000-000000000005"))),
                    WorkSessionID(QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000C1")))}};
    ASSERT_TRUE(state.save(root.path()));
    const QString path = SupervisorState::filePath(root.path());
    EXPECT_TRUE(readFile(path).startsWith(R"({"swaps":[{"caseID":"00000000-0000-4000-8000-0000000000C1","workerID":)"));
    EXPECT_EQ(SupervisorState::load(root.path()), state);

    // The file as a link to one outside the root: not read, and replaced, never written through.
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("elsewhere.json"));
    // The target holds a valid state with two workers, so the empty state loaded below can only
    // come from refusing the link, not from a text that failed to decode.
    writeFile(target, twoWorkers().encoded());
    // QFile::link does not replace an existing file, so the saved one has to go first.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(target, path));
    QStringList lines;
    EXPECT_EQ(SupervisorState::load(root.path(), [&](const QString& line) { lines.append(line); }), SupervisorState{});
    EXPECT_EQ(lines, QStringList{u"the state file cannot be read (it is a symbolic link); starting with no adopted workers"_qs});
    ASSERT_TRUE(SupervisorState{}.save(root.path()));
    EXPECT_EQ(readFile(target), twoWorkers().encoded());
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readFile(path), QByteArray(R"({"workers":{}})"));
    // Hidden entries are listed as well, so a temporary file left by the save would show up here,
    // and so would a copy kept aside when the link was refused.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{u"supervisor-state.json"_qs});
}

// Three ways for a save to fail: the root does not exist, a folder has the file's name, and the
// root takes no new files. Each must return false and leave what was there, without creating the
// missing root.
TEST(SupervisorState, AFailedSaveLeavesTheOldFile)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    EXPECT_FALSE(twoWorkers().save(root.filePath(QStringLiteral("absent"))));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("absent"))));

    // A folder where the file belongs cannot be replaced by it.
    QTemporaryDir blocked;
    // The child folder makes the blocking folder non-empty, and its survival shows that the save
    // did not clear the way by deleting.
    ASSERT_TRUE(QDir(blocked.path()).mkpath(QStringLiteral("supervisor-state.json/kept")));
    EXPECT_FALSE(twoWorkers().save(blocked.path()));
    EXPECT_TRUE(QFileInfo(blocked.filePath(QStringLiteral("supervisor-state.json/kept"))).isDir());

    ASSERT_TRUE(SupervisorState{}.save(root.path()));
    // The folder refuses new files, so the replacement cannot be written aside.
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The result is held until the folder's mode is back, because a check that left the test
    // earlier would leave a folder whose contents QTemporaryDir cannot remove.
    const bool saved = twoWorkers().save(root.path());
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A privileged user can write despite the mode, so the save succeeds and there is no failure
    // to examine.
    if (saved)
        GTEST_SKIP() << "running with rights that ignore folder modes";
    EXPECT_EQ(readFile(SupervisorState::filePath(root.path())), QByteArray(R"({"workers":{}})"));
}

// Each row gets its own root, so a copy kept aside by one row cannot be taken for that of the
// next.
TEST(SupervisorState, FilesThatDoNotDecode)
{
    const QByteArray good = twoWorkers().encoded();
    QByteArray oneBad = good;
    // Only alpha's time ends in .001, so this takes "at" from alpha and leaves zeta whole.
    oneBad.replace(R"("at":"2025-03-01T09:15:00.001Z",)", "");
    QByteArray misfiled = good;
    // The key becomes "beta" while the entry's own channel stays "alpha". An entry whose key and
    // channel disagree is left out of the loaded state.
    misfiled.replace(R"("alpha":{)", R"("beta":{)");
    SupervisorState onlyZeta;
    onlyZeta.workers.insert(QStringLiteral("zeta"), twoWorkers().workers.value(QStringLiteral("zeta")));
    struct Row {
        const char* name;
        // No value means that no file is written; an empty byte array means a file of zero bytes.
        // The first is a normal start, the second is kept aside and logged.
        std::optional<QByteArray> text;
        SupervisorState loaded;
        bool keptAside;
    };
    const QList<Row> rows{
        {"missing", std::nullopt, {}, false},
        {"empty", QByteArray(), {}, true},
        {"not JSON", QByteArray("not json {"), {}, true},
        {"no workers", QByteArray("{}"), {}, true},
        {"no workers at all", QByteArray(R"({"workers":{}})"), {}, false},
        {"extra keys are ignored", QByteArray(R"({"workers":{},"later":1})"), {}, false},
        {"one entry without at", oneBad, onlyZeta, true},
        {"one entry under another name", misfiled, onlyZeta, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        if (row.text)
            writeFile(SupervisorState::filePath(root.path()), *row.text);
        QStringList lines;
        EXPECT_EQ(SupervisorState::load(root.path(), [&](const QString& line) { lines << line; }), row.loaded);
        const QString aside = QDir(root.path()).filePath(QString::fromLatin1(SupervisorState::kUnreadableFileName));
        EXPECT_EQ(QFileInfo::exists(aside), row.keptAside);
        EXPECT_EQ(lines.size(), row.keptAside ? 1 : 0) << lines.join(u'\n').toStdString();
        // The rest dereferences `text`, which the "missing" row lacks; rows that are kept aside
        // all have one.
        if (!row.keptAside)
            continue;
        // For the "empty" row a missing copy would read the same as an empty one, so the existence
        // check above is what decides that case.
        EXPECT_EQ(readFile(aside), *row.text);
        // A later save replaces the file and leaves the copy; a later unreadable file keeps
        // the first copy.
        ASSERT_TRUE(row.loaded.save(root.path()));
        writeFile(SupervisorState::filePath(root.path()), "again not json");
        (void)SupervisorState::load(root.path());
        EXPECT_EQ(readFile(aside), *row.text);
    }
}

} // namespace state_tests
} // namespace quillmar::tests
