#include "QuillmarCore/Workspaces/MemberWorkspace.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::workspaces::MemberWorkspace;
using namespace Qt::StringLiterals;

namespace {

struct MountCase {
    const char* label;
    std::optional<QString> gitCommonDir;
    std::optional<QString> extraMount;
};

TEST(MemberWorkspace, MountsTheTreeAtWorkThenAnOutsideSharedGitFolder)
{
    const MountCase cases[] = {
        {"no shared folder", std::nullopt, std::nullopt},
        {"the lead's git folder", u"/ws/work/.git"_s, u"/ws/work/.git"_s},
        {"spaces and a trailing slash", u"  /ws/work/.git/ "_s, u"/ws/work/.git"_s},
        {"inside the tree", u"/ws/members/dev/.git"_s, std::nullopt},
        {"the tree itself", u"/ws/members/dev/"_s, std::nullopt},
        {"relative", u"ws/work/.git"_s, std::nullopt},
        {"a sibling sharing the prefix", u"/ws/members/dev2/.git"_s, u"/ws/members/dev2/.git"_s},
    };
    for (const MountCase& c : cases) {
        const Realization realization{WorkspaceRealization::gitWorktree(), u"/ws/members/dev"_s,
                                      u"quillmar/crew-3F2A9C1D-dev"_s, c.gitCommonDir};
        QList<Mount> expected{{u"/ws/members/dev"_s, u"/app/work"_s, false}};
        if (c.extraMount)
            expected.append({*c.extraMount, *c.extraMount, false});
        EXPECT_EQ(realization.mounts(), expected) << c.label;
    }
}

} // namespace
