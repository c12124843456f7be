// Memory scopes: which notebooks a preference reads and writes, what counts as a usable id,
// and the keys and labels a scope gives.

#include "models/Knowledge/MemoryScope.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

namespace quillmar {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the type's own
// namespace, outside the unnamed one. The kind is printed because a shared and a solution scope of
// the same id have equal keys: "solution:sol (2)" against "solution:sol (0)".
void PrintTo(const MemoryScope& scope, std::ostream* out)
{
    *out << scope.storageKey().toStdString() << " (" << int(scope.kind) << ")";
}

namespace {

using namespace Qt::StringLiterals;

TEST(MemoryScope, ReadAndWriteScopesFollowThePreferenceAndUsableIds)
{
    const auto solution = MemoryScope::solution(u"sol"_s);
    const auto session = MemoryScope::session(u"S1"_s);
    struct Case {
        const char* name;
        std::optional<QString> solutionID;
        std::optional<QString> sessionID;
        MemoryPreference preference;
        QList<MemoryScope> read;
        std::optional<MemoryScope> write;
    };
    // When both are included, the solution is read first but the session is written. A missing or
    // blank session id moves the write to the solution under "both" only; under "session" there is
    // nothing to read or write, although the solution id is good.
    const QList<Case> cases{
        {"both, both ids", u"sol"_s, u"S1"_s, MemoryPreference::both, {solution, session}, session},
        {"both, no session", u"sol"_s, std::nullopt, MemoryPreference::both, {solution}, solution},
        {"both, blank session", u"sol"_s, u" \t "_s, MemoryPreference::both, {solution}, solution},
        {"solution only", u"sol"_s, u"S1"_s, MemoryPreference::solution, {solution}, solution},
        {"session only", u"sol"_s, u"S1"_s, MemoryPreference::session, {session}, session},
        {"session, blank id", u"sol"_s, u"\t "_s, MemoryPreference::session, {}, std::nullopt},
        {"session, no solution fallback", u"sol"_s, std::nullopt, MemoryPreference::session, {}, std::nullopt},
        {"off", u"sol"_s, u"S1"_s, MemoryPreference::off, {}, std::nullopt},
        {"both, no ids", std::nullopt, u""_s, MemoryPreference::both, {}, std::nullopt},
    };
    // The same ids and preference go to both functions, so each row pins what is read together
    // with where new notes go.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryScope::readScopes(c.solutionID, c.sessionID, c.preference), c.read);
        EXPECT_EQ(MemoryScope::writeScope(c.solutionID, c.sessionID, c.preference), c.write);
    }
}

TEST(MemoryScope, IdsAreKeptAsGivenAndOnlySpacesAndTabsAreBlank)
{
    // Surrounding spaces are not blank and stay in the key.
    const std::optional<MemoryScope> spaced = MemoryScope::forSolution(u" sol "_s);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->storageKey(), u"solution: sol "_s);
    // A line feed is text, not blank.
    const std::optional<MemoryScope> lineFeed = MemoryScope::forSession(u"\n"_s);
    ASSERT_TRUE(lineFeed);
    // The key holds the id as it came, line feed included; the blank test only decides whether
    // there is a scope and trims nothing.
    EXPECT_EQ(lineFeed->storageKey(), u"session:\n"_s);
    EXPECT_FALSE(MemoryScope::forSession(u" \t"_s));
    EXPECT_FALSE(MemoryScope::forSolution(std::nullopt));
}

TEST(MemoryScope, SharedScopesReadTheSolutionNotebookUnderTheirOwnLabel)
{
    const MemoryScope shared = MemoryScope::shared(u"sol"_s, u"Scout"_s);
    const MemoryScope solution = MemoryScope::solution(u"sol"_s);
    // Equal keys mean that both scopes name the same stored notebook, yet the scopes themselves
    // are unequal because kind and name are compared too.
    EXPECT_EQ(shared.storageKey(), solution.storageKey());
    EXPECT_NE(shared, solution);
    // The two solution scopes are equal and collapse into one while the shared one stays apart, so
    // three inserted values leave two. This needs hashing to agree with equality.
    EXPECT_EQ(QSet<MemoryScope>({shared, solution, MemoryScope::solution(u"sol"_s)}).size(), 2);
    EXPECT_EQ(shared.label(), u"From Scout \u2014 another bot's notes, shared with you"_s);
    EXPECT_EQ(solution.label(), u"About this kind of work"_s);
    EXPECT_EQ(MemoryScope::session(u"S1"_s).label(), u"About this case"_s);
    EXPECT_EQ(MemoryScope::session(u"S1"_s).storageKey(), u"session:S1"_s);
}

} // namespace
} // namespace quillmar
