/*
 * Checks how a capture route derives its ID, reads and writes JSON and splits its job text, and
 * then what the built-in table holds. The ID rules are tested through both ways of making a route,
 * JSON and the constructor, which must agree. The table test goes by position, because the order
 * of the routes is part of what it fixes: eight site routes, then one fallback.
 */
#include "models/Capture/CaptureRoute.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// A DecodingError passes straight through to the caller, which the test of bad input relies on.
CaptureRoute routeFrom(const char* json)
{
    return decodeJson<CaptureRoute>(QByteArray(json));
}

} // namespace

TEST(CaptureRoutes, DecodingDerivesTheMissingID)
{
    // The job is the one member that must be given. With no host and no fallback flag, the ID is
    // "route:" plus the job.
    const CaptureRoute plain = routeFrom(R"({"job":"a/b","unknown":1})");
    EXPECT_EQ(plain.id, u"route:a/b"_qs);
    EXPECT_FALSE(plain.host || plain.pathContains);
    EXPECT_TRUE(plain.also.isEmpty());
    EXPECT_FALSE(plain.fallback || plain.needsWords);
    // Nulls count as missing.
    EXPECT_EQ(routeFrom(R"({"job":"a/b","id":null,"also":null,"fallback":null,"host":null})"), plain);

    // Without a host the fallback flag picks the prefix, giving "fallback:a/b" in place of
    // "route:a/b".
    EXPECT_EQ(routeFrom(R"({"job":"a/b","fallback":true})").id, u"fallback:a/b"_qs);
    // A host wins over the fallback flag; an absent path adds nothing.
    EXPECT_EQ(routeFrom(R"({"job":"a/b","fallback":true,"host":"h.com"})").id, u"h.com"_qs);
    // Host and path fragment are joined as they stand, with no separator: "h.com" and "/p/" give
    // "h.com/p/".
    EXPECT_EQ(routeFrom(R"({"job":"a/b","host":"h.com","pathContains":"/p/"})").id, u"h.com/p/"_qs);
    // A given id is kept as it is.
    EXPECT_EQ(routeFrom(R"({"job":"a/b","host":"h.com","id":"mine"})").id, u"mine"_qs);

    // The memberwise form derives the same way.
    EXPECT_EQ(CaptureRoute(std::nullopt, u"h.com"_qs, u"/p/"_qs, u"a/b"_qs).id, u"h.com/p/"_qs);
    // The empty braces are the list of further jobs; the fallback flag comes after it.
    EXPECT_EQ(CaptureRoute(std::nullopt, std::nullopt, std::nullopt, u"a/b"_qs, {}, true).id, u"fallback:a/b"_qs);
    EXPECT_EQ(CaptureRoute(u"x"_qs, u"h.com"_qs, std::nullopt, u"a/b"_qs).id, u"x"_qs);
}

TEST(CaptureRoutes, DecodingFailsWithoutAJobOrOnAWrongType)
{
    // A null job fails, although null counts as missing for the other members, because the job has
    // no default. A list with one wrong element is refused as a whole, and the flags accept only
    // true booleans, not 1 or "yes".
    const char* bad[] = {
        R"({})",
        R"({"job":null})",
        R"({"job":3})",
        R"({"job":"a/b","id":3})",
        R"({"job":"a/b","host":true})",
        R"({"job":"a/b","also":"c/d"})",
        R"({"job":"a/b","also":["c/d",1]})",
        R"({"job":"a/b","fallback":"yes"})",
        R"({"job":"a/b","needsWords":1})",
        R"([])",
    };
    for (const char* json : bad)
        EXPECT_THROW((void)routeFrom(json), DecodingError) << json;
}

TEST(CaptureRoutes, EncodingLeavesOutOnlyTheAbsentSite)
{
    const CaptureRoute plain(std::nullopt, std::nullopt, std::nullopt, u"a/b"_qs);
    const QJsonObject written = toJson(plain).toObject();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. The empty list
    // and the false flags are written all the same; only host and path fragment are left out,
    // which makes five keys here and seven for the full route below.
    EXPECT_EQ(written.keys(), (QStringList{u"also"_qs, u"fallback"_qs, u"id"_qs, u"job"_qs, u"needsWords"_qs}));
    EXPECT_EQ(written.value(u"id"), QJsonValue(u"route:a/b"_qs));

    const CaptureRoute full(u"r"_qs, u"h.com"_qs, u"/p/"_qs, u"a/b"_qs, {u"c/d"_qs}, true, true);
    const QJsonObject fullWritten = toJson(full).toObject();
    EXPECT_EQ(fullWritten.size(), 7);
    EXPECT_EQ(fromJson<CaptureRoute>(fullWritten), full);
    // Equality covers every field.
    CaptureRoute other = full;
    // A single flag is flipped, one that plays no part in the ID, so the difference cannot come
    // from there.
    other.needsWords = false;
    EXPECT_NE(other, full);
    EXPECT_NE(qHash(other), qHash(full));
}

TEST(CaptureRoutes, SolutionAndJobParts)
{
    struct Case {
        const char16_t* job;
        std::optional<QString> solutionID;
        std::optional<QString> jobID;
    };
    // The job is split at its first slash, so "a/b/c" gives "a" and "b/c", and "a//b" gives "a"
    // and "/b". If either side is empty or there is no slash, both parts are absent; one is not
    // returned without the other.
    const Case cases[] = {
        {u"a/b", u"a"_qs, u"b"_qs},
        {u"a/b/c", u"a"_qs, u"b/c"_qs},
        {u"a//b", u"a"_qs, u"/b"_qs},
        {u"a/", std::nullopt, std::nullopt},
        {u"/b", std::nullopt, std::nullopt},
        {u"/", std::nullopt, std::nullopt},
        {u"ab", std::nullopt, std::nullopt},
        {u"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const CaptureRoute route(std::nullopt, std::nullopt, std::nullopt, QString::fromUtf16(c.job));
        EXPECT_EQ(route.solutionID(), c.solutionID) << route.job.toStdString();
        EXPECT_EQ(route.jobID(), c.jobID) << route.job.toStdString();
    }
}

TEST(CaptureRoutes, BuiltInTableInMatchingOrder)
{
    const QList<CaptureRoute>& routes = CaptureRouteCatalog::builtIn();
    // Comparing addresses shows that both calls return the same list and not equal copies.
    EXPECT_EQ(&routes, &CaptureRouteCatalog::builtIn());
    // This stops the test on a wrong size, since the code below indexes up to routes[8].
    ASSERT_EQ(routes.size(), 9);

    struct Row {
        const char16_t* id;
        const char16_t* host;
        const char16_t* pathContains;
        const char16_t* job;
        const char16_t* also;
    };
    // Only the site routes are listed; a null pointer stands for an absent value or an empty list.
    // The IDs follow the derivation rule, as in "linkedin.com" plus "/jobs/view/".
    const Row rows[] = {
        {u"github.com/pull/", u"github.com", u"/pull/", u"software-engineering/pr-review", nullptr},
        {u"zillow.com", u"zillow.com", nullptr, u"real-estate-crm/listing-writer", u"real-estate-crm/market-analyst"},
        {u"redfin.com", u"redfin.com", nullptr, u"real-estate-crm/listing-writer", u"real-estate-crm/market-analyst"},
        {u"realtor.com", u"realtor.com", nullptr, u"real-estate-crm/listing-writer", u"real-estate-crm/market-analyst"},
        {u"linkedin.com/jobs/view/", u"linkedin.com", u"/jobs/view/", u"resume-studio/tailor-resume", nullptr},
        {u"boards.greenhouse.io", u"boards.greenhouse.io", nullptr, u"resume-studio/tailor-resume", nullptr},
        {u"jobs.lever.co", u"jobs.lever.co", nullptr, u"resume-studio/tailor-resume", nullptr},
        {u"jobs.ashbyhq.com", u"jobs.ashbyhq.com", nullptr, u"resume-studio/tailor-resume", nullptr},
    };
    auto optionalText = [](const char16_t* text) -> std::optional<QString> {
        if (!text)
            return std::nullopt;
        return QString::fromUtf16(text);
    };
    // The bound must match the number of rows above. The ninth route is the fallback and is
    // compared separately.
    for (qsizetype i = 0; i < 8; ++i) {
        const Row& row = rows[i];
        const CaptureRoute& route = routes[i];
        EXPECT_EQ(route.id, QString::fromUtf16(row.id));
        EXPECT_EQ(route.host, optionalText(row.host));
        EXPECT_EQ(route.pathContains, optionalText(row.pathContains));
        EXPECT_EQ(route.job, QString::fromUtf16(row.job));
        EXPECT_EQ(route.also, row.also ? QStringList{QString::fromUtf16(row.also)} : QStringList{});
        EXPECT_FALSE(route.fallback || route.needsWords) << route.id.toStdString();
        // Hosts are lower case and without "www.".
        EXPECT_EQ(*route.host, route.host->toLower());
        EXPECT_FALSE(route.host->startsWith(u"www."));
    }

    // It has no host and needs the user's words. Being last, it stays behind the site routes in
    // matching order.
    const CaptureRoute& fallback = routes[8];
    EXPECT_EQ(fallback, CaptureRoute(u"fallback:research-assistant/deep-research"_qs, std::nullopt, std::nullopt,
                                     u"research-assistant/deep-research"_qs, {}, true, true));

    // Every built-in route survives its own JSON form.
    for (const CaptureRoute& route : routes)
        EXPECT_EQ(fromJson<CaptureRoute>(toJson(route)), route) << route.id.toStdString();
}
