/*
 * These tests pin how per-page character counts and a threshold become one of three plans: OCR
 * nothing, OCR everything, or OCR listed pages. They also pin the equality that the plan test
 * itself leans on.
 */
#include "QuillmarCore/Policy/HostOCRPlan.h"

#include <gtest/gtest.h>

using namespace quillmar::policy;

namespace {

TEST(PolicyHostOCRPlan, Plan)
{
    // Page numbers count from 0 and a page needs OCR when its count is below 24: {24, 0, 100}
    // lists page 1 only. When no page is left out, the plan is ocrAll and not a full list; no
    // pages at all gives skipAll. A count of -1 is simply below the threshold.
    const struct {
        QList<int> counts;
        HostOCRPlan plan;
    } cases[] = {
        {{}, HostOCRPlan::skipAll()},
        {{24, 0, 100}, HostOCRPlan::ocrPages({1})},
        {{0, 23}, HostOCRPlan::ocrAll()},
        {{24, 24}, HostOCRPlan::skipAll()},
        {{0, 50, 3, 24, -1}, HostOCRPlan::ocrPages({0, 2, 4})},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(HostOCRPlan::plan(c.counts, 24) == c.plan) << c.counts.size();
}

TEST(PolicyHostOCRPlan, EqualityGoesByCaseAndPages)
{
    EXPECT_TRUE(HostOCRPlan::ocrPages({1, 2}) == HostOCRPlan::ocrPages({1, 2}));
    EXPECT_FALSE(HostOCRPlan::ocrPages({1, 2}) == HostOCRPlan::ocrPages({1}));
    // An empty page list does not equal skipAll, though neither names a page to read.
    EXPECT_FALSE(HostOCRPlan::ocrPages({}) == HostOCRPlan::skipAll());
    EXPECT_FALSE(HostOCRPlan::skipAll() == HostOCRPlan::ocrAll());
}

} // namespace
