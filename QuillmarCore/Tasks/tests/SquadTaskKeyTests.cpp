/*
 * Checks how a task's role, ordinal and wave are read from its text metadata, where a missing or
 * unreadable value falls back to a default and does not fail.
 */
#include "QuillmarCore/Tasks/SquadTaskKey.h"

#include <gtest/gtest.h>

namespace quillmar::tasks::tests {
namespace {

WorkTask withMetadata(const QString& key, const std::optional<QString>& value)
{
    WorkTask task;
    task.setMetadata(key, value);
    return task;
}

TEST(SquadTaskKey, ReadsTheThreeKeys)
{
    // An ordinal is at least 1, and what can't be read counts as 1, including a number too large
    // for 64 bits. A plus sign is accepted, but a leading space is not.
    const std::vector<std::pair<std::optional<QString>, qint64>> ordinals = {
        {std::nullopt, 1}, {QStringLiteral("0"), 1},  {QStringLiteral("1"), 1},  {QStringLiteral("x"), 1},
        {QString(), 1},    {QStringLiteral("+3"), 3}, {QStringLiteral(" 3"), 1},
        {QStringLiteral("99999999999999999999"), 1},
    };
    for (const auto& [value, expected] : ordinals)
        EXPECT_EQ(SquadTaskKey::ordinal(withMetadata(SquadTaskKey::ordinalKey, value)), expected)
            << value.value_or(QStringLiteral("<none>")).toStdString();

    // Waves start at 0, so -2 and "4a" both give 0.
    const std::vector<std::pair<std::optional<QString>, qint64>> waves = {
        {std::nullopt, 0}, {QStringLiteral("-2"), 0}, {QStringLiteral("4"), 4}, {QStringLiteral("4a"), 0}};
    for (const auto& [value, expected] : waves)
        EXPECT_EQ(SquadTaskKey::wave(withMetadata(SquadTaskKey::waveKey, value)), expected);

    // Roles are trimmed, and one made of blanks counts as no role.
    EXPECT_FALSE(SquadTaskKey::role(withMetadata(SquadTaskKey::roleKey, QStringLiteral("   "))));
    EXPECT_FALSE(SquadTaskKey::hasRole(WorkTask()));
    const WorkTask reviewer = withMetadata(SquadTaskKey::roleKey, QStringLiteral(" reviewer\n"));
    EXPECT_EQ(SquadTaskKey::role(reviewer), QStringLiteral("reviewer"));
    EXPECT_TRUE(SquadTaskKey::hasRole(reviewer));
}

} // namespace
} // namespace quillmar::tasks::tests
