/*
 * Pins how image readiness words convert to and from the enum, and when a freshness rule yields a
 * version to look for.
 */
#include "models/Runtime/RemoteImages.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

TEST(RemoteImageRecords, ReadinessTakesExactlyItsFourWords)
{
    for (const RemoteImageReadiness readiness : {RemoteImageReadiness::current, RemoteImageReadiness::missing,
                                                 RemoteImageReadiness::stale, RemoteImageReadiness::unknown})
        EXPECT_EQ(enumFromRawValue<RemoteImageReadiness>(rawValue(readiness)), readiness);
    EXPECT_EQ(rawValue(RemoteImageReadiness::stale), QStringLiteral("stale"));
    // Matching is exact: case counts, surrounding spaces aren't trimmed, and an unknown or empty
    // word gives nullopt instead of a fallback.
    for (const char* word : {"Current", " current", "current ", "", "fresh"})
        EXPECT_EQ(enumFromRawValue<RemoteImageReadiness>(QString::fromUtf8(word)), std::nullopt) << word;
}

TEST(RemoteImageRecords, OnlyANonEmptyContentVersionIsWanted)
{
    EXPECT_EQ(RemoteImageFreshness::contentVersion(QStringLiteral("v1")).wantedVersion(), QStringLiteral("v1"));
    EXPECT_EQ(RemoteImageFreshness::contentVersion(QString()).wantedVersion(), std::nullopt);
    EXPECT_EQ(RemoteImageFreshness::contentVersion(std::nullopt).wantedVersion(), std::nullopt);
    EXPECT_EQ(RemoteImageFreshness::presence().wantedVersion(), std::nullopt);
    // Both want no version, yet equality still tells an absent version from an empty one.
    EXPECT_NE(RemoteImageFreshness::contentVersion(std::nullopt), RemoteImageFreshness::contentVersion(QString()));
}
