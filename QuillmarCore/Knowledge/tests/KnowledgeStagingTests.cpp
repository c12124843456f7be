// The staleness of a knowledge folder over real folders, and the staging rules that need no
// destination: which launches get knowledge, and the names a rebuild stages under.

#include "QuillmarCore/Knowledge/KnowledgeRebuildStaging.h"
#include "QuillmarCore/Knowledge/KnowledgeStaleness.h"
#include "QuillmarCore/Knowledge/KnowledgeStaging.h"
#include "QuillmarCore/Knowledge/KnowledgeSummaryBuilder.h"

#include "QtPrinters.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quillmar;
using namespace quillmar::knowledge;
using namespace Qt::StringLiterals;

namespace {

// A std::nullopt manifest is not written at all, which is a different case from a file with
// unreadable content. The two digest lists are compared as sets, so order and repeats do not
// matter, but letter case does.
TEST(KnowledgeStalenessTest, theIndexIsStaleExactlyWhenItsDigestsAreAnotherSetThanTheSources)
{
    // The digest set most rows start from is {aa, bb}. An index listing aa, bb and aa again is the
    // same set and therefore fresh, while aa, bb and cc is another set and therefore stale.
    const QByteArray twoSources = R"({"sources": [{"file": "a.pdf", "sha256": "aa"}, {"file": "b.pdf", "sha256": "bb"}]})";
    struct Case {
        const char* what;
        std::optional<QByteArray> sources;
        std::optional<QByteArray> index;
        bool stale;
    };
    // The two sides treat bad values differently. An empty digest among the sources is dropped,
    // yet an empty string in sourceHashes counts as a member, so with no sources {""} differs from
    // {} and is stale. In sourceHashes, non-strings are skipped one by one; among the sources, one
    // entry that is no object makes the whole list count as empty. A source manifest in the
    // bare-list or keyed layout also gives no digests, so it is stale next to an index that lists
    // some and fresh without one.
    const QList<Case> cases = {
        {"neither manifest", std::nullopt, std::nullopt, false},
        {"sources and no index", twoSources, std::nullopt, true},
        {"same digests in another order", twoSources, R"({"sourceHashes": ["bb", "aa"]})", false},
        {"a digest repeated", twoSources, R"({"sourceHashes": ["aa", "bb", "aa"]})", false},
        {"one digest more (a source removed)", twoSources, R"({"sourceHashes": ["aa", "bb", "cc"]})", true},
        {"one digest fewer (a source added)", twoSources, R"({"sourceHashes": ["aa"]})", true},
        {"digests differing in case", twoSources, R"({"sourceHashes": ["AA", "bb"]})", true},
        {"numbers mixed into the digests", twoSources, R"({"sourceHashes": ["aa", 7, "bb", null]})", false},
        {"an index manifest that is an array, with sources", twoSources, R"(["aa", "bb"])", true},
        {"an index manifest that is an array, no sources", std::nullopt, R"(["aa"])", false},
        {"an unparseable index manifest", twoSources, "{not json", true},
        {"an index without sourceHashes, with sources", twoSources, R"({"builtAt": "2024-06-01T10:00:00Z"})", true},
        {"an index without sourceHashes, no sources", std::nullopt, R"({"builtAt": "2024-06-01T10:00:00Z"})", false},
        {"sourceHashes that is no array", twoSources, R"({"sourceHashes": "aa"})", true},
        {"an empty source digest next to an empty index", R"({"sources": [{"file": "a.pdf", "sha256": ""}]})",
         R"({"sourceHashes": []})", false},
        {"an empty string in sourceHashes", std::nullopt, R"({"sourceHashes": [""]})", true},
        {"a number among the sources", R"({"sources": [{"sha256": "aa"}, 3]})", std::nullopt, false},
        {"the bare-list layout with its digests indexed", R"([{"file": "a.pdf", "sha256": "aa"}, {"sha256": "bb"}])",
         R"({"sourceHashes": ["aa", "bb"]})", true},
        {"the bare-list layout and no index", R"([{"file": "a.pdf", "sha256": "aa"}])", std::nullopt, false},
        {"the keyed layout with its digests indexed", R"({"a.pdf": {"sha256": "aa"}})", R"({"sourceHashes": ["aa"]})",
         true},
        {"an unreadable sources manifest and a listed hash", "{", R"({"sourceHashes": ["aa"]})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row keeps a manifest written for one row from being read by the
        // next, which matters for the rows that leave a manifest out.
        QTemporaryDir root;
        if (c.sources)
            quillmar::tests::writeTestFile(root.filePath(u"sources/manifest.json"_s), *c.sources);
        if (c.index)
            quillmar::tests::writeTestFile(root.filePath(u"index/manifest.json"_s), *c.index);
        EXPECT_EQ(KnowledgeStaleness::isStale(root.path()), c.stale);
        // The summary builder offers the same question under its own name, and both answers have
        // to agree on each row.
        EXPECT_EQ(KnowledgeSummaryBuilder::isStale(root.path()), c.stale);
    }
}

// A root that cannot hold manifests gives an empty list and no error, so a caller needs no check
// of its own before asking.
TEST(KnowledgeStalenessTest, aMissingFolderOrAFileIsNotStaleAndSourceHashesKeepTheManifestOrder)
{
    QTemporaryDir folder;
    quillmar::tests::writeTestFile(folder.filePath(u"file"_s), "x");
    // The third root is a real folder that has no manifests yet; it must answer like the missing
    // path and the plain file. It is used again below once its manifest exists.
    for (const QString& root : {folder.filePath(u"missing"_s), folder.filePath(u"file"_s), folder.path()}) {
        SCOPED_TRACE(root.toStdString());
        EXPECT_FALSE(KnowledgeStaleness::isStale(root));
        EXPECT_EQ(KnowledgeStaleness::sourceHashes(root), QStringList());
    }
    // Records with no digest, an empty one or a number are skipped, while the rest of the list
    // still counts because each entry is an object.
    quillmar::tests::writeTestFile(folder.filePath(u"sources/manifest.json"_s),
                                   R"({"sources": [{"sha256": "bb"}, {"file": "none"}, {"sha256": ""}, {"sha256": 5},
                                                   {"sha256": "aa"}, {"sha256": "bb"}]})");
    // The list keeps the manifest's order and its repeats, so bb stands first and last. Sorting or
    // removing duplicates here would break this, even though the staleness answer would stay the
    // same.
    EXPECT_EQ(KnowledgeStaleness::sourceHashes(folder.path()), (QStringList{u"bb"_s, u"aa"_s, u"bb"_s}));
}

// Nothing is converted to text: a number or true inside the array is left out, and a lone string
// is not treated as a list of one.
TEST(KnowledgeStalenessTest, stringListTakesTheStringsOfAnArrayOnly)
{
    struct Case {
        const char* what;
        QJsonValue value;
        QStringList strings;
    };
    // Empty strings are kept, in line with the staleness row where [""] counts as a digest. The
    // undefined value is what a QJsonObject returns for a key it lacks, so a missing field reads
    // as an empty list.
    const QList<Case> cases = {
        {"strings", QJsonArray{u"a"_s, u""_s, u"b"_s}, {u"a"_s, u""_s, u"b"_s}},
        {"mixed", QJsonArray{1, u"a"_s, QJsonObject{}, true, u"b"_s}, {u"a"_s, u"b"_s}},
        {"missing", QJsonValue(QJsonValue::Undefined), {}},
        {"a string", QJsonValue(u"a"_s), {}},
        {"a number", QJsonValue(3), {}},
        {"an object", QJsonObject{{u"a"_s, u"b"_s}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KnowledgeStaleness::stringList(c.value), c.strings);
    }
}

// The root's existence is required first; after that either the attached flag or one input of the
// knowledge kind is enough.
TEST(KnowledgeStagingRulesTest, aLaunchGetsKnowledgeWhenItsRootExistsAndItWasAttachedOrAnInputIsKnowledge)
{
    struct Case {
        const char* what;
        QStringList kinds;
        bool exists;
        bool attached;
        bool staged;
    };
    // The kind is compared as a whole word without regard to case, so "Knowledge" matches and
    // "knowledge-base" does not. The last two rows show that a missing root outweighs both a
    // matching kind and the attached flag.
    const QList<Case> cases = {
        {"a Knowledge input", {u"document"_s, u"Knowledge"_s}, true, false, true},
        {"attached without such an input", {u"document"_s}, true, true, true},
        {"neither", {u"document"_s, u"knowledge-base"_s}, true, false, false},
        {"no kinds", {}, true, false, false},
        {"a missing root with a knowledge input", {u"knowledge"_s}, false, false, false},
        {"a missing root attached", {u"knowledge"_s}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KnowledgeStaging::shouldStage(c.kinds, c.exists, c.attached), c.staged);
    }
}

TEST(KnowledgeStagingRulesTest, aRebuildStagesUnderTheLastComponentOfTheRecordedNameMadeUnique)
{
    // The name to fall back on when the recorded one cannot be used as a file name.
    const QString retained = u"ab12.pdf"_s;
    struct Case {
        const char* what;
        QString recorded;
        QString staged;
    };
    // Only what follows the last slash is used, so "../../etc/passwd" becomes "passwd" and cannot
    // climb out of the staging folder. If that part is empty, "." or "..", or holds a control or
    // text-direction character, the whole recorded name is given up for the retained one instead
    // of being cleaned up.
    const QList<Case> cases = {
        {"a plain name", u"report.pdf"_s, u"report.pdf"_s},
        {"a path", u"docs/report.pdf"_s, u"report.pdf"_s},
        {"a climbing path", u"../../etc/passwd"_s, u"passwd"_s},
        {"no record", QString(), retained},
        {"a trailing slash", u"docs/"_s, retained},
        {"dot", u"."_s, retained},
        {"dot dot", u".."_s, retained},
        {"a path ending in dot dot", u"docs/.."_s, retained},
        {"a line feed", u"re\nport.pdf"_s, retained},
        {"a NUL", u"report"_s + QChar(0) + u".pdf"_s, retained},
        {"a right-to-left override", u"report\u202Efdp.exe"_s, retained},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KnowledgeRebuildStaging::stagedName(c.recorded, retained), c.staged);
    }

    // The set is carried through the calls, so each name depends on those handed out before it. A
    // new set for each call would let two files land on the same name.
    QSet<QString> used;
    QStringList names;
    for (const QString& name : {u"report.pdf"_s, u"report.pdf"_s, u"report.pdf"_s, u"README"_s, u"README"_s,
                                u".env"_s, u".env"_s, u"a.tar.gz"_s, u"a.tar.gz"_s, u"report (2).pdf"_s, u"Report.pdf"_s})
        names.append(KnowledgeRebuildStaging::uniqueName(name, used));
    // The number goes before the last dot, so a.tar.gz becomes "a.tar (2).gz", while the leading
    // dot of .env starts no extension and the number goes at the end. The generated "report
    // (2).pdf" is itself taken, so a later file really called that becomes "report (2) (2).pdf".
    // Names are compared with case, which leaves Report.pdf as it is.
    EXPECT_EQ(names, (QStringList{u"report.pdf"_s, u"report (2).pdf"_s, u"report (3).pdf"_s, u"README"_s,
                                  u"README (2)"_s, u".env"_s, u".env (2)"_s, u"a.tar.gz"_s, u"a.tar (2).gz"_s,
                                  u"report (2) (2).pdf"_s, u"Report.pdf"_s}));
}

} // namespace
