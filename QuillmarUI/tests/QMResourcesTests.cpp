// The compiled-in resources are registered once, whichever thread asks first.

#include "QuillmarUI/Resources/QMResources.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillmar::ui::tests {
namespace {

TEST(QMResources, RegisteredOnceFromFourThreads)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { QMResources::ensureLoaded(); });
    for (std::thread& thread : threads)
        thread.join();
    QMResources::ensureLoaded();
    EXPECT_EQ(QMResources::loadCount(), 1);
    EXPECT_TRUE(QFile::exists(QMResources::path(QStringLiteral("symbols.map"))));
    // The icons' licence travels with them.
    EXPECT_TRUE(QFile::exists(QMResources::path(QStringLiteral("symbols/COPYING.adwaita"))));
}

} // namespace
} // namespace quillmar::ui::tests
