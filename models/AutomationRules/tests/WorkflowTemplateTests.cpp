/*
 * Checks how workflow catalog entries and workflow structures are read from and written to JSON.
 * Reading is lenient about absence, where a missing member takes its default, but strict about
 * type, where a wrong value throws. Because an entry can decode with nothing in it, isUsable is
 * the separate test of whether it holds enough to work with.
 */
#include "models/AutomationRules/WorkflowTemplate.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Fills each of the thirteen members edited below, so an edit can change a value or clear it.
const char* const kEntry = R"({"id":"w1","name":"Slack digest","category":"comms","source":"n8n.io",
  "rawURL":"https://example.org/w1.json","webURL":"https://example.org/w1","nodeCount":7,"indexedAt":"2025-01-02",
  "views":120,"summary":"Daily digest","verified":true,"connectors":["slack","gmail"],"createdAt":"2024-12-01"})";

} // namespace

TEST(WorkflowTemplates, EntryFields)
{
    // Resetting webURL, indexedAt or createdAt tests a value becoming absent. Setting views to 0,
    // verified to false or connectors to an empty list tests values that are empty or zero yet
    // still present.
    checkFieldChanges(decodeJson<WorkflowTemplate>(QByteArray(kEntry)),
                      {
                          {"id", [](WorkflowTemplate& t) { t.id += u'x'; }},
                          {"name", [](WorkflowTemplate& t) { t.name += u'x'; }},
                          {"category", [](WorkflowTemplate& t) { t.category += u'x'; }},
                          {"source", [](WorkflowTemplate& t) { t.source += u'x'; }},
                          {"rawURL", [](WorkflowTemplate& t) { t.rawURL += u'x'; }},
                          {"webURL", [](WorkflowTemplate& t) { t.webURL.reset(); }},
                          {"nodeCount", [](WorkflowTemplate& t) { t.nodeCount = 8; }},
                          {"indexedAt", [](WorkflowTemplate& t) { t.indexedAt.reset(); }},
                          {"views", [](WorkflowTemplate& t) { t.views = 0; }},
                          {"summary (absent, not empty)", [](WorkflowTemplate& t) { t.summary = QString(); }},
                          {"verified", [](WorkflowTemplate& t) { t.verified = false; }},
                          {"connectors", [](WorkflowTemplate& t) { t.connectors = QStringList{}; }},
                          {"createdAt", [](WorkflowTemplate& t) { t.createdAt.reset(); }},
                      });
}

TEST(WorkflowTemplates, ReadingIsTolerantOfMissingMembersOnly)
{
    const WorkflowTemplate empty = decodeJson<WorkflowTemplate>(QByteArray("{}"));
    EXPECT_EQ(empty, WorkflowTemplate{});
    EXPECT_FALSE(empty.isUsable());
    // The five plain strings are written even when empty, while the optional members are left out
    // entirely.
    EXPECT_EQ(encodeJson(empty), QByteArray(R"({"category":"","id":"","name":"","rawURL":"","source":""})"));
    // A null counts as a missing member, for a plain string such as "id" as well as for an
    // optional, and unknown keys are ignored.
    EXPECT_EQ(decodeJson<WorkflowTemplate>(QByteArray(R"({"id":null,"webURL":null,"other":[1]})")), WorkflowTemplate{});

    // "verified": false is present and written back.
    const WorkflowTemplate unverified = decodeJson<WorkflowTemplate>(QByteArray(R"({"verified":false})"));
    // Comparing with false proves the value is present, since an empty optional is not equal to
    // false. A plain falsity check would also pass for an absent one.
    EXPECT_EQ(unverified.verified, false);
    EXPECT_NE(unverified, empty);
    EXPECT_TRUE(parseJson(encodeJson(unverified)).toObject().contains(u"verified"));

    struct Usable {
        const char* json;
        bool usable;
    };
    // An entry needs a non-empty id, name and rawURL. The last row has no rawURL at all, which
    // reads as an empty string and so fails in the same way.
    for (const Usable& c : {Usable{R"({"id":"a","name":"n","rawURL":"u"})", true},
                            Usable{R"({"id":"a","name":"","rawURL":"u"})", false},
                            Usable{R"({"id":"","name":"n","rawURL":"u"})", false},
                            Usable{R"({"id":"a","name":"n"})", false}}) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decodeJson<WorkflowTemplate>(QByteArray(c.json)).isUsable(), c.usable);
    }

    // Shows that a plain number is accepted, so the quoted "12" in the loop below fails for its
    // type and not because the member was replaced.
    EXPECT_EQ(decodeJson<WorkflowTemplate>(withMember(kEntry, "nodeCount", "12")).nodeCount, 12);
    // Nothing is coerced: a fraction is no whole number of views, "yes" is no boolean, and one
    // number among the connectors rejects the entire list.
    for (const auto& [key, value] : {std::pair{"nodeCount", R"("12")"}, std::pair{"id", "3"}, std::pair{"views", "1.5"},
                                     std::pair{"connectors", R"(["a",2])"}, std::pair{"verified", R"("yes")"},
                                     std::pair{"summary", "{}"}}) {
        SCOPED_TRACE(key);
        EXPECT_THAT([&] { (void)decodeJson<WorkflowTemplate>(withMember(kEntry, key, value)); },
                    ::testing::Throws<DecodingError>());
    }
    EXPECT_THAT([&] { (void)decodeJson<WorkflowTemplate>(QByteArray("[]")); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch));
}

TEST(WorkflowTemplates, Structure)
{
    const WorkflowStructure structure = decodeJson<WorkflowStructure>(
        QByteArray(R"({"name":"Digest","steps":[{"type":"n8n-nodes-base.slack"},{"name":"Mail","type":"n8n-nodes-base.gmail","x":1}]})"));
    // The first step has no name and reads with an empty one, and the unknown "x" in the second is
    // dropped.
    EXPECT_EQ(structure, (WorkflowStructure{u"Digest"_qs,
                                            {{QString(), u"n8n-nodes-base.slack"_qs}, {u"Mail"_qs, u"n8n-nodes-base.gmail"_qs}}}));
    EXPECT_EQ(decodeJson<WorkflowStructure>(encodeJson(structure)), structure);
    // A missing "steps" reads as an empty list, whereas writing puts out "steps" as [] even when
    // there are none.
    EXPECT_EQ(decodeJson<WorkflowStructure>(QByteArray(R"({"name":"Only"})")), (WorkflowStructure{u"Only"_qs, {}}));
    EXPECT_EQ(encodeJson(WorkflowStructure{}), QByteArray(R"({"name":"","steps":[]})"));
    // A wrong type inside one step fails the whole structure; the step is not skipped.
    EXPECT_THAT([&] { (void)decodeJson<WorkflowStructure>(QByteArray(R"({"steps":[{"type":4}]})")); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch));
}
