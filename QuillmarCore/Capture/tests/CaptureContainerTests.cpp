// The container shared with the browser-capture handler: the private folders, drop files
// written under a hidden name and renamed, and the case list read from the suite.

#include "QuillmarCore/Capture/CaptureContainer.h"

#include "QuillmarCore/Capture/tests/CaptureTestHome.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <thread>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace {

// GoogleTest builds a new fixture object for each test, so every test here starts with a
// CaptureTestHome of its own.
class CaptureContainerTest : public ::testing::Test {
protected:
    CaptureTestHome home;
};

QJsonObject message(const QString& title)
{
    return QJsonObject{{u"title"_s, title}, {u"url"_s, u"https://example.test/page"_s}};
}

TEST_F(CaptureContainerTest, theFoldersAreMadePrivateUnderTheDataHome)
{
    EXPECT_EQ(CaptureContainer::containerFolder(), home.container());
    EXPECT_EQ(CaptureContainer::incomingFolder(), home.incoming());
    // All three levels are checked, not just the last: a folder made on the way down with default
    // permissions would leave the path readable to others there.
    for (const QString& folder : QStringList{home.container(), home.container() + u"/Captures"_s, home.incoming()}) {
        EXPECT_EQ(CaptureTestHome::modeOf(folder), 0700) << folder.toStdString();
    }
}

TEST_F(CaptureContainerTest, withoutAContainerNothingIsLookedUpOrWritten)
{
    // Asked while the container still exists, so the empty answer can only come from the group's
    // name. The calls after removeContainer then use the default group and fail for want of the
    // folder.
    EXPECT_EQ(CaptureContainer::containerFolder(u"ABCDE12345.group.com.example.other"), std::nullopt);
    home.removeContainer();
    EXPECT_EQ(CaptureContainer::containerFolder(), std::nullopt);
    EXPECT_EQ(CaptureContainer::incomingFolder(), std::nullopt);
    EXPECT_EQ(CaptureContainer::writeDropFile(message(u"page"_s)), std::nullopt);
    EXPECT_EQ(CaptureContainer::openSuite(CaptureContainer::SuiteFile::createFile), nullptr);
}

TEST_F(CaptureContainerTest, aDropFileHoldsTheMessageWholeUnderAnUpperCaseUuidName)
{
    // Members the companion does not read stay, with their JSON types.
    QJsonObject sent = message(u"Front page"_s);
    // A text, a number, a boolean and an array: a writer that kept only known members, or turned 3
    // into "3", would fail the comparison of whole objects at the end.
    sent[u"note"] = u"read later"_s;
    sent[u"tabIndex"] = 3;
    sent[u"ping"] = false;
    sent[u"tags"] = QJsonArray{u"a"_s, u"b"_s};

    const std::optional<QString> name = CaptureContainer::writeDropFile(sent);

    ASSERT_TRUE(name);
    // The groups of 8, 4, 4, 4 and 12 digits allow A to F only as capitals, and the anchors rule
    // out anything before the UUID or after ".json".
    static const QRegularExpression form(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json$"_s);
    EXPECT_TRUE(form.match(*name).hasMatch()) << name->toStdString();
    EXPECT_EQ(home.incomingNames(), QStringList{*name});
    const QByteArray bytes = CaptureTestHome::readAll(home.inIncoming(*name));
    // The message is written as compact JSON on one line; the indented form would contain line
    // breaks.
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_EQ(QJsonDocument::fromJson(bytes).object(), sent);
}

TEST_F(CaptureContainerTest, twoWritersAtOnceGetNamesOfTheirOwn)
{
    constexpr int kEach = 25;
    // Each thread appends only to the list of its own side, so the lists need no lock, and they
    // are read only after both joins.
    QStringList names[2];
    auto writer = [&names](int side) {
        for (int n = 0; n < kEach; ++n) {
            // The titles run from 0 to 24 for side 0 and from 100 to 124 for side 1, so no two
            // messages share one.
            if (auto name = CaptureContainer::writeDropFile(message(QString::number(side * 100 + n))))
                names[side].append(*name);
        }
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    first.join();
    second.join();

    ASSERT_EQ(names[0].size(), kEach);
    ASSERT_EQ(names[1].size(), kEach);
    QSet<QString> titles;
    for (const QString& name : names[0] + names[1])
        titles.insert(QJsonDocument::fromJson(CaptureTestHome::readAll(home.inIncoming(name)))[u"title"].toString());
    // 50 different titles show that no file was overwritten by the other writer, since a shared
    // name would give the same title twice. The count of names below shows that nothing else was
    // left in the folder.
    EXPECT_EQ(titles.size(), 2 * kEach);
    EXPECT_EQ(home.incomingNames().size(), 2 * kEach);
}

TEST_F(CaptureContainerTest, aFailedWriteLeavesNeitherTheHiddenNorTheFinalFile)
{
    // The folder must exist before it is made unwritable; otherwise the write below would meet a
    // missing folder instead of a failing one.
    ASSERT_TRUE(CaptureContainer::incomingFolder());
    const QString captures = home.container() + u"/Captures"_s;
    if (::geteuid() == 0) {
        // Root writes into any folder: a file stands where the drop folder should be.
        ASSERT_TRUE(QDir(home.incoming()).removeRecursively());
        QFile blocker(home.incoming());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    } else {
        // Read and search rights stay, so the folder is still found and only creating a file in it
        // fails.
        ASSERT_TRUE(QFile::setPermissions(home.incoming(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    EXPECT_EQ(CaptureContainer::writeDropFile(message(u"page"_s)), std::nullopt);

    // Write permission is given back before the checks, so that the folder can be emptied again
    // afterwards.
    QFile::setPermissions(home.incoming(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Hidden and system entries are listed too, because a leftover temporary file would carry a
    // hidden name.
    EXPECT_EQ(QDir(captures).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{u"incoming"_s});
    // For root, a plain file stands at this path, so there is no folder to list.
    if (::geteuid() != 0) {
        EXPECT_EQ(home.incomingNames(), QStringList{});
    }
}

TEST_F(CaptureContainerTest, theCaseListKeepsOnlyEntriesWithAnIdAndAName)
{
    // The second entry has an empty name and is still expected: an empty id drops an entry, an
    // empty name does not.
    const QList<CaptureCase> both{{u"AAAA"_s, u"Taxes"_s}, {u"BBBB"_s, u""_s}};
    struct Case {
        const char* name;
        QByteArray json;
        QList<CaptureCase> cases;
    };
    // Two kinds of bad input are told apart. Text that is not an array of objects gives no cases
    // at all, even when a good entry comes before the 7. An object with a bad id or name is
    // skipped alone, and the entry after it is kept.
    const QList<Case> cases{
        {"two entries, other members ignored",
         R"([{"id":"AAAA","name":"Taxes","updatedAt":3},{"id":"BBBB","name":""}])", both},
        {"empty array", "[]", {}},
        {"not JSON", "[{\"id\":", {}},
        {"an object", R"({"id":"AAAA","name":"Taxes"})", {}},
        {"an array with a non-object", R"([{"id":"AAAA","name":"Taxes"},7])", {}},
        {"empty id skipped", R"([{"id":"","name":"Taxes"},{"id":"BBBB","name":""}])", {both.at(1)}},
        {"numeric id skipped", R"([{"id":4,"name":"Taxes"},{"id":"BBBB","name":""}])", {both.at(1)}},
        {"numeric name skipped", R"([{"id":"AAAA","name":4},{"id":"BBBB","name":""}])", {both.at(1)}},
        {"missing name skipped", R"([{"id":"AAAA"},{"id":"BBBB","name":""}])", {both.at(1)}},
        {"no bytes", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureContainer::decodeCaseList(c.json), c.cases) << c.name;
    }
}

TEST_F(CaptureContainerTest, theCaseListIsReadFromTheSuiteAnotherWriterFilled)
{
    EXPECT_EQ(CaptureContainer::readCaseList(), QList<CaptureCase>{});
    ASSERT_TRUE(CaptureContainer::containerFolder());
    {
        // The block ends the writer's life before the list is read: the destructor of QSettings
        // writes out what is still unsaved.
        QSettings writer(home.suite(), QSettings::IniFormat);
        writer.setValue(CaptureContainer::kCasesKey.toString(), QByteArray(R"([{"id":"AAAA","name":"Taxes"}])"));
    }
    EXPECT_EQ(CaptureContainer::readCaseList(), (QList<CaptureCase>{{u"AAAA"_s, u"Taxes"_s}}));

    // A suite that is not INI reads as if nothing had been written.
    QFile suite(home.suite());
    ASSERT_TRUE(suite.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The section header lacks its closing bracket, while the line below it holds a well-formed
    // entry. The empty list therefore comes from the broken header and not from a missing value.
    suite.write("[General\ncompanion.captureCases=@ByteArray([{\\\"id\\\":\\\"AAAA\\\",\\\"name\\\":\\\"T\\\"}])\n");
    suite.close();
    EXPECT_EQ(CaptureContainer::readCaseList(), QList<CaptureCase>{});
}

} // namespace
