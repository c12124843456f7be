/*
 * Checks the records that describe an imported skill pack: the id made from its address, the JSON
 * form of its manifest and file outcomes, the error sentences and the recommended list. JSON tests
 * encode a value and decode it again, then feed in hand-written text to fix which fields may be
 * missing. The error and slug tests are tables of input and exact result. The recommended list is
 * tied back to the slug rule, since its addresses must give different ids.
 */
#include "models/Skills/SkillPack.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

TEST(SkillPack, SlugOfARepositoryAddress)
{
    // The scheme and port go, letters are lower-cased, and slashes, underscores, "@" and ":"
    // become single dashes with none left at the ends. Dots and accented letters stay. The ".git"
    // ending is matched before lower-casing, so "My_Repo.GIT" keeps it and ends as "my-repo.git".
    // An address that leaves nothing becomes "skill-pack".
    const std::pair<const char*, const char*> cases[] = {
        {"https://github.com/anthropics/skills", "github.com-anthropics-skills"},
        {"https://GitHub.com/Owner/Repo.git", "github.com-owner-repo"},
        {"  https://github.com/owner/repo/  ", "github.com-owner-repo"},
        {"https://git.example.org:8443/team/my_pack.v2", "git.example.org-team-my-pack.v2"},
        {"https://gitea.example/Ünïcode/päck", "gitea.example-ünïcode-päck"},
        {"git@host:x", "git-host-x"},
        {"", "skill-pack"},
        {"///", "skill-pack"},
        {"__//", "skill-pack"},
        {"/Team/Tools.git", "team-tools"},
        {"/Team//Tools", "team-tools"},
        {"-lead/x-", "lead-x"},
        {"https://Host.Example/Owner/My_Repo.git", "host.example-owner-my-repo"},
        {"https://Host.Example/Owner/My_Repo", "host.example-owner-my-repo"},
        {"https://Host.Example/Owner/My_Repo.GIT", "host.example-owner-my-repo.git"},
        {"/Équipe/Outils", "équipe-outils"},
    };
    for (const auto& [address, id] : cases)
        EXPECT_EQ(SkillPack::slug(QString::fromUtf8(address)), QString::fromUtf8(id)) << address;
}

TEST(SkillPack, ManifestRoundTripsAndReadsMissingFieldsAsDefaults)
{
    SkillPackManifest manifest;
    // Sync mode and enabled are set to the opposite of their defaults, so a field lost on the way
    // through JSON would come back different.
    manifest.pack = SkillPack{.id = u"github.com-o-r"_qs,
                              .url = u"https://github.com/o/r"_qs,
                              .ref = u"main"_qs,
                              .syncMode = SkillPack::SyncMode::tracked,
                              .enabled = false,
                              .lastImportedCommit = u"3f9c2ab0"_qs,
                              .lastImportedAt = Date::fromUnixSeconds(1'790'000'000),
                              .skillCount = 1};
    Skill skill;
    skill.id = u"tdd"_qs;
    skill.name = u"TDD"_qs;
    manifest.skills = {skill};
    manifest.contentHash = u"sha256:abc"_qs;
    // The two outcomes cover both shapes: included with a skill id and no reason, and left out
    // with a reason and no id.
    manifest.outcomes = {{u"a/SKILL.md"_qs, u"tdd"_qs, true, std::nullopt},
                         {u"b/SKILL.md"_qs, std::nullopt, false, SkillPackExcludeReason::privateFlag}};
    EXPECT_EQ(decodeJson<SkillPackManifest>(encodeJson(manifest)), manifest);

    // Only id and url are given. A manifest written without the other fields still reads, as an
    // enabled, pinned pack with no skills.
    const QByteArray bareText = "{\"pack\":{\"id\":\"p\",\"url\":\"https://h/p\"}}";
    const SkillPackManifest bare = decodeJson<SkillPackManifest>(bareText);
    EXPECT_EQ(bare.pack.syncMode, SkillPack::SyncMode::pinned);
    EXPECT_TRUE(bare.pack.enabled);
    EXPECT_TRUE(bare.skills.isEmpty());
    // The url has no default, so its absence fails the whole manifest.
    const QByteArray noURL = "{\"pack\":{\"id\":\"p\"}}";
    EXPECT_THROW((void)decodeJson<SkillPackManifest>(noURL), DecodingError);
}

TEST(SkillPackFileOutcome, WritesOnlyThePresentFieldsAndRefusesAnUnknownReason)
{
    const SkillPackFileOutcome included{u"a/SKILL.md"_qs, u"tdd"_qs, true, std::nullopt};
    const SkillPackFileOutcome malformed{u"b/SKILL.md"_qs, std::nullopt, false, SkillPackExcludeReason::malformed};
    // The bytes are compared exactly: keys stand in alphabetical order, and a missing id or reason
    // is left out rather than written as null.
    EXPECT_EQ(encodeJson(included), QByteArray(R"({"included":true,"path":"a/SKILL.md","skillID":"tdd"})"));
    EXPECT_EQ(encodeJson(malformed), QByteArray(R"({"included":false,"path":"b/SKILL.md","reason":"malformed"})"));
    for (const SkillPackFileOutcome& outcome : {included, malformed})
        EXPECT_EQ(decodeJson<SkillPackFileOutcome>(encodeJson(outcome)), outcome);
    EXPECT_EQ(decodeJson<SkillPackFileOutcome>(R"({"path":"c","included":false,"reason":"collision"})").reason,
              SkillPackExcludeReason::collision);

    // Reasons are matched by exact spelling and case. Both path and included are required, and
    // included must be a JSON boolean, so the string "yes" is refused.
    const char* refused[] = {
        R"({"path":"c","included":false,"reason":"private"})",
        R"({"path":"c","included":false,"reason":"Malformed"})",
        R"({"path":"c"})",
        R"({"path":"c","included":"yes"})",
        R"({"included":true})",
    };
    for (const char* text : refused)
        EXPECT_THROW((void)decodeJson<SkillPackFileOutcome>(QByteArray(text)), DecodingError) << text;
}

TEST(SkillPackError, EachCaseHasItsSentence)
{
    // Bytes are shown as whole megabytes of 1048576, rounded down: 33554432 gives 32, and 1048575,
    // one byte short of a megabyte, gives 0.
    const std::pair<SkillPackError, const char*> cases[] = {
        {SkillPackError::invalidRef(u"feature branch"_qs), "“feature branch” isn't a valid branch or commit."},
        {SkillPackError::exceededMaxFiles(5000), "That repository has more than 5000 files — too large to scan for skills."},
        {SkillPackError::exceededMaxBytes(33554432), "That repository is larger than 32 MB — too large to scan for skills."},
        {SkillPackError::exceededMaxBytes(1048575), "That repository is larger than 0 MB — too large to scan for skills."},
        {SkillPackError::gitFailed(u"could not launch git"_qs), "git failed: could not launch git"},
        {SkillPackError::refUnresolvable(u"v9"_qs), "The remote has no “v9” to import."},
        {SkillPackError::plain(SkillPackErrorCode::urlRequired), "Enter a repository URL."},
        {SkillPackError::plain(SkillPackErrorCode::urlNotHTTPS), "Only https:// URLs can be installed."},
        {SkillPackError::plain(SkillPackErrorCode::urlHasCredentials),
         "Remove the username and password from the URL — Quillmar clones public repos only."},
        {SkillPackError::plain(SkillPackErrorCode::urlHostMissing), "That URL has no host."},
        {SkillPackError::plain(SkillPackErrorCode::hostUnresolvable),
         "That host couldn't be resolved. Check the URL and your connection."},
        {SkillPackError::plain(SkillPackErrorCode::hostNotPublic),
         "That host resolves to a private address. Only public repositories can be installed."},
    };
    for (const auto& [error, sentence] : cases)
        EXPECT_EQ(error.message(), QString::fromUtf8(sentence));
    // The accessors return the value the error was made with, so number() gives 7 bytes, not
    // megabytes.
    EXPECT_EQ(SkillPackError::invalidRef(u"x"_qs).text(), u"x"_qs);
    EXPECT_EQ(SkillPackError::exceededMaxBytes(7).number(), 7);
}

TEST(SkillPackCatalog, RecommendsTwoHTTPSRepositoriesWithDistinctIds)
{
    const QList<RecommendedSkillPack>& rows = SkillPackCatalog::recommended();
    // A fatal check, because the lines below index rows[0] and rows[1] and would read past the end
    // of a shorter list.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].name, u"Anthropic \u2014 official skills"_qs);
    EXPECT_TRUE(rows[0].blurb.startsWith(u"Spec and ticket flows, TDD"_qs));
    for (const RecommendedSkillPack& row : rows) {
        EXPECT_TRUE(row.url.startsWith(u"https://github.com/"_qs)) << row.url.toStdString();
        EXPECT_EQ(row.license, u"MIT"_qs);
    }
    // Two packs with the same slug would share one id.
    EXPECT_NE(SkillPack::slug(rows[0].url), SkillPack::slug(rows[1].url));
}
