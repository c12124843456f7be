// The capture library's coordinator over a private Application Support folder: the default
// library folder made when missing and left as it is when there, an explicit root instead of
// it, and the source references as keys.

#include "QuillmarCompanion/Runtime/Capture/CollectionCoordinator.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;

// XDG_DATA_HOME in the test's own folder while it lives.
class PrivateApplicationSupport {
public:
    // Members are initialised in declaration order, so the folder exists and the old value is
    // saved before the body overrides the variable.
    PrivateApplicationSupport() : m_previous(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.filePath(u"data"_s)));
    }
    // The destructor body runs before the members are destroyed, so the variable stops pointing
    // into the folder before the folder is deleted.
    ~PrivateApplicationSupport() { qputenv("XDG_DATA_HOME", m_previous); }
    [[nodiscard]] QString library() const { return m_folder.filePath(u"data/Quillmar/CaptureLibrary"_s); }
    [[nodiscard]] QString path(const QString& relative) const { return m_folder.filePath(relative); }

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
};

TEST(CollectionCoordinator, theDefaultLibraryIsMadeWhenMissingAndLeftAsItIsWhenThere)
{
    PrivateApplicationSupport support;
    {
        // The inner scope ends this coordinator before the second one is made, so the second
        // starts from nothing but what is on disk.
        const CollectionCoordinator coordinator({});
        EXPECT_EQ(coordinator.ingestor().libraryRoot, support.library());
        EXPECT_TRUE(QFileInfo(support.library()).isDir());
    }
    {
        // The block closes the file, which flushes "kept" before the second coordinator looks at
        // the folder.
        QFile asset(support.library() + u"/asset-1.jpg");
        ASSERT_TRUE(asset.open(QIODevice::WriteOnly));
        asset.write("kept");
    }
    const CollectionCoordinator again({});
    // The exact listing shows that nothing was removed or added; the read below also catches a
    // file that was kept by name but emptied.
    EXPECT_EQ(QDir(support.library()).entryList(QDir::Files), QStringList{u"asset-1.jpg"_s});
    QFile asset(support.library() + u"/asset-1.jpg");
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    EXPECT_EQ(asset.readAll(), "kept");
}

TEST(CollectionCoordinator, anExplicitRootIsUsedAndTheDefaultLibraryLeftAlone)
{
    PrivateApplicationSupport support;
    // Neither "elsewhere" nor "Library" exists yet, so the coordinator has to make both levels.
    const QString root = support.path(u"elsewhere/Library"_s);
    const CollectionCoordinator coordinator({}, root);
    EXPECT_EQ(coordinator.ingestor(), CaptureIngestor{root});
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_FALSE(QFileInfo::exists(support.library()));
}

TEST(CollectionCoordinator, sourceReferencesThatDifferOnlyInTheirLaneAreDifferentKeys)
{
    const SourceRef front{u"glasses-1"_s, u"field-pack"_s, u"mentra"_s, u"front"_s, u"burst"_s};
    SourceRef back = front;
    back.lane = u"back"_s;
    EXPECT_NE(front, back);
    EXPECT_EQ(front, (SourceRef{u"glasses-1"_s, u"field-pack"_s, u"mentra"_s, u"front"_s, u"burst"_s}));
    // Three entries with one repeat give 2: equal references must hash alike, and the lane alone
    // must keep front and back apart.
    EXPECT_EQ(QSet<SourceRef>({front, back, front}).size(), 2);
}

} // namespace
} // namespace quillmar::runtime::tests
