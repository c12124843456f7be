// Capture routing over the built-in routes: site matches, subdomains, two matches, the
// fallback with and without the user's words, and the host rules.

#include "models/Capture/CaptureRouter.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

const QString kPrReview = q("software-engineering/pr-review");
const QString kListing = q("real-estate-crm/listing-writer");
const QString kAnalyst = q("real-estate-crm/market-analyst");
const QString kResearch = q("research-assistant/deep-research");
const QString kTailor = q("resume-studio/tailor-resume");

// Treats every job as known, so a verdict depends on the routes, the address and the words alone.
bool everyJob(const QString&) { return true; }

// The expected verdict when a job is chosen outright; suggestions are further jobs offered beside
// it.
CaptureRouter::Verdict bound(const QString& job, QStringList suggestions = {})
{
    return CaptureRouter::Verdict{job, std::move(suggestions)};
}

TEST(CaptureRouter, BuiltInRoutes)
{
    // Knows every job but one, to show that an unknown job is dropped from the suggestions while
    // the route still binds its own job.
    const CaptureRouter::IsKnown noAnalyst = [](const QString& job) { return job != q("real-estate-crm/market-analyst"); };
    struct Case {
        const char* name;
        std::optional<QString> address;
        bool hasWords;
        CaptureRouter::IsKnown isKnown;
        CaptureRouter::Verdict expected;
    };
    // A host matches when it equals the route's host or ends in it after a period:
    // "homes.zillow.com" matches "zillow.com", "notzillow.com" does not. An issues page lacks
    // "/pull/", so it goes on to the fallback, which answers only when there are words. The path
    // fragment is compared with its case, the host without. A route whose own job is unknown is
    // passed over as if it had not matched, so a pull request with words can still end at the
    // fallback.
    const Case cases[] = {
        {"pull request", q("https://github.com/o/r/pull/7"), false, everyJob, bound(kPrReview)},
        {"pull request without a scheme", q("github.com/o/r/pull/7"), false, everyJob, bound(kPrReview)},
        {"GitHub page, no words", q("https://github.com/o/r/issues/7"), false, everyJob, CaptureRouter::Verdict::none()},
        {"GitHub page with words", q("https://github.com/o/r/issues/7"), true, everyJob, bound(kResearch)},
        {"path fragment is case-sensitive", q("https://github.com/o/r/PULL/7"), false, everyJob,
         CaptureRouter::Verdict::none()},
        {"listing subdomain", q("https://homes.zillow.com/x"), false, everyJob, bound(kListing, {kAnalyst})},
        {"listing, analyst unknown", q("https://www.redfin.com/x"), false, noAnalyst, bound(kListing)},
        {"upper-case host", q("HTTPS://WWW.REALTOR.COM/x"), false, everyJob, bound(kListing, {kAnalyst})},
        {"same letters, not a subdomain", q("https://notzillow.com/x"), true, everyJob, bound(kResearch)},
        {"job board", q("https://jobs.lever.co/acme/1"), false, everyJob, bound(kTailor)},
        {"empty address, no words", q(""), false, everyJob, CaptureRouter::Verdict::none()},
        {"empty address with words", q(""), true, everyJob, bound(kResearch)},
        {"no address with words", std::nullopt, true, everyJob, bound(kResearch)},
        {"site job unknown falls back", q("https://github.com/o/r/pull/7"), true,
         [](const QString& job) { return job != q("software-engineering/pr-review"); }, bound(kResearch)},
        {"nothing known", q("https://github.com/o/r/pull/7"), true, [](const QString&) { return false; },
         CaptureRouter::Verdict::none()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureRouter::route(c.address, c.hasWords, CaptureRouteCatalog::builtIn(), c.isKnown), c.expected)
            << c.name;
    }
}

TEST(CaptureRouter, TwoSiteMatchesOnlySuggest)
{
    // The first address matches both site routes, so no job is bound and their jobs are merged in
    // route order: "a/one" and "a/two" from the first, then "a/three" from the second. Repeats of
    // "a/one" and "a/two" are dropped, "a/hidden" is unknown, and the fallback is not offered.
    // "Example.com" in the first route also shows that the case of a route's host does not matter.
    const QList<CaptureRoute> routes{
        CaptureRoute(std::nullopt, q("Example.com"), std::nullopt, q("a/one"), {q("a/two"), q("a/one")}),
        CaptureRoute(std::nullopt, q("example.com"), q("/docs/"), q("a/two"), {q("a/three"), q("a/hidden")}),
        CaptureRoute(std::nullopt, std::nullopt, std::nullopt, q("a/fallback"), {}, true),
    };
    const CaptureRouter::IsKnown known = [](const QString& job) { return job != q("a/hidden"); };
    EXPECT_EQ(CaptureRouter::route(q("https://sub.example.com/docs/x"), false, routes, known),
              (CaptureRouter::Verdict{std::nullopt, {q("a/one"), q("a/two"), q("a/three")}}));
    // One match: its own job is never suggested back.
    EXPECT_EQ(CaptureRouter::route(q("https://example.com/"), false, routes, known), bound(q("a/one"), {q("a/two")}));
    // Without any route there is nothing, not even a fallback.
    EXPECT_EQ(CaptureRouter::route(q("https://example.com/"), true, {}, known), CaptureRouter::Verdict::none());
}

TEST(CaptureRouter, FallbackOrderAndWords)
{
    const QList<CaptureRoute> routes{
        CaptureRoute(std::nullopt, std::nullopt, std::nullopt, q("a/words"), {}, true, true),
        // A fallback's host plays no part.
        CaptureRoute(std::nullopt, q("elsewhere.org"), std::nullopt, q("a/plain"), {q("a/words"), q("a/more")}, true),
    };
    // Both fallbacks qualify when there are words, and the first in the list wins. Its empty
    // suggestions show that the second adds nothing to the verdict.
    EXPECT_EQ(CaptureRouter::route(q("https://example.com"), true, routes, everyJob), bound(q("a/words")));
    // Without words the first fallback is skipped, not treated as the final answer, and the second
    // is taken with its further jobs in their given order.
    EXPECT_EQ(CaptureRouter::route(q("https://example.com"), false, routes, everyJob),
              bound(q("a/plain"), {q("a/words"), q("a/more")}));
}

TEST(CaptureRouter, HostAndSite)
{
    struct Case {
        std::optional<QString> address;
        std::optional<QString> host;
        QString path;
        std::optional<QString> site;
    };
    const Case cases[] = {
        {q("https://www.Example.COM/A/b?q=1"), q("www.example.com"), q("/A/b"), q("example.com")},
        {q("example.com/x"), q("example.com"), q("/x"), q("example.com")},
        {q("https://wwwx.example.com"), q("wwwx.example.com"), q(""), q("wwwx.example.com")},
        {q("file:///tmp/page.html"), std::nullopt, q("/tmp/page.html"), std::nullopt},
        {q("https://exa mple.com/"), std::nullopt, q(""), std::nullopt},
        {q(""), std::nullopt, q(""), std::nullopt},
        {std::nullopt, std::nullopt, q(""), std::nullopt},
    };
    for (const Case& c : cases) {
        const CaptureRouter::HostAndPath parts = CaptureRouter::hostAndPath(c.address);
        EXPECT_EQ(parts.host, c.host) << c.address.value_or(q("(none)")).toStdString();
        EXPECT_EQ(parts.path, c.path) << c.address.value_or(q("(none)")).toStdString();
        EXPECT_EQ(CaptureRouter::site(c.address), c.site) << c.address.value_or(q("(none)")).toStdString();
        EXPECT_EQ(CaptureRouter::host(c.address), c.site) << c.address.value_or(q("(none)")).toStdString();
    }
}

} // namespace
