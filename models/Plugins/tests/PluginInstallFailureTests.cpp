// The one sentence a failed plugin install is told with: the fetcher's cases, the skill-pack
// errors thrown on the way, and any other error.

#include "models/Plugins/PluginInstallFailure.h"
#include "models/Skills/SkillPack.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quillmar;
using namespace Qt::StringLiterals;

namespace {

template <typename E>
QString told(const E& error)
{
    return pluginInstallFailureMessage(std::make_exception_ptr(error));
}

TEST(PluginInstallFailureTest, EachCaseHasItsSentence)
{
    const QString pinned = u"0123456789abcdef0123456789abcdef01234567"_s;
    const QString served = u"fedcba9876543210fedcba9876543210fedcba98"_s;
    struct Row {
        const char* name;
        QString message;
        QString sentence;
    };
    const QList<Row> rows{
        {"commits cut to 8", told(PluginInstallFailure::shaMismatch(pinned, served)),
         u"The repo served commit fedcba98, not the pinned 01234567. Nothing was installed."_s},
        {"short commits whole", told(PluginInstallFailure::shaMismatch(u"abc"_s, u"def"_s)),
         u"The repo served commit def, not the pinned abc. Nothing was installed."_s},
        {"bad path", told(PluginInstallFailure::badPath(u"plugins/triage"_s)),
         u"The plugin's folder \u201cplugins/triage\u201d is not in that repo at the pinned commit."_s},
        {"file limit", told(PluginInstallFailure::exceededMaxFiles(5000)), u"The repo has more than 5000 files; refused."_s},
        {"byte limit", told(PluginInstallFailure::exceededMaxBytes(33'554'432)), u"The repo is over 32 MB; refused."_s},
        {"byte limit below a mebibyte", told(PluginInstallFailure::exceededMaxBytes(1'048'575)),
         u"The repo is over 0 MB; refused."_s},
        {"no skill packs", told(PluginInstallFailure::gitFailed(PluginInstallFailure::kNoSkillPacks.toString())),
         u"git failed: skill packs are unavailable on this computer"_s},
        {"unresolvable ref", told(PluginInstallFailure::refUnresolvable(pinned)),
         u"Commit 01234567 is not in that repo."_s},
        {"address", told(PluginInstallFailure::plain(PluginInstallFailureCode::urlHasCredentials)),
         u"That plugin's repo URL is not one this computer will clone."_s},
        {"host unresolvable", told(PluginInstallFailure::plain(PluginInstallFailureCode::hostUnresolvable)),
         u"That repo's host is not a public one."_s},
        {"skill pack: host not public", told(SkillPackError::plain(SkillPackErrorCode::hostNotPublic)),
         u"That repo's host is not a public one."_s},
        {"skill pack: address", told(SkillPackError::plain(SkillPackErrorCode::urlNotHTTPS)),
         u"That plugin's repo URL is not one this computer will clone."_s},
        {"skill pack: byte limit", told(SkillPackError::exceededMaxBytes(33'554'432)), u"The repo is over 32 MB; refused."_s},
        {"skill pack: git", told(SkillPackError::gitFailed(u"exit 128"_s)), u"git failed: exit 128"_s},
        {"skill pack: invalid ref in its own words", told(SkillPackError::invalidRef(u"v1..2"_s)),
         SkillPackError::invalidRef(u"v1..2"_s).message()},
        {"another error", told(std::runtime_error("disk full")), u"disk full"_s},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.message, row.sentence) << row.name;
}

} // namespace
