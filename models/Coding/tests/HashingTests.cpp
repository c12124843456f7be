/*
 * Checks recordHash from both sides: values that compare equal must hash alike under one first
 * argument, and chosen unequal pairs must hash apart. Those pairs are fixed inputs, so they show
 * that a distinction reaches the hash, not that collisions cannot happen.
 */
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <gtest/gtest.h>

#include <variant>

using namespace quillmar;

namespace {

enum class Shade { light, dark };

using hashing::recordHash;

TEST(Hashing, ValuesThatCompareEqualHashAlike)
{
    // Zero and minus zero compare equal though their sign bits differ, so hashing raw bits would
    // break this.
    EXPECT_EQ(recordHash(7, 0.0), recordHash(7, -0.0));
    EXPECT_EQ(recordHash(7, Date::fromUnixSeconds(0.0)), recordHash(7, Date::fromUnixSeconds(-0.0)));
    EXPECT_EQ(recordHash(7, std::optional<double>(0.0)), recordHash(7, std::optional<double>(-0.0)));

    // Both sets hold the texts 0 to 39, inserted in opposite orders; the hash must not depend on
    // iteration order.
    QSet<QString> forward;
    QSet<QString> backward;
    for (int i = 0; i < 40; ++i) {
        forward.insert(QString::number(i));
        backward.insert(QString::number(39 - i));
    }
    EXPECT_EQ(recordHash(7, forward), recordHash(7, backward));

    const WorkerID id = WorkerID::random();
    const QMap<QString, qint64> map{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}};
    EXPECT_EQ(recordHash(7, id, Shade::dark, map), recordHash(7, WorkerID(id.rawValue()), Shade::dark, map));
}

TEST(Hashing, DifferentValuesOfOneShapeHashApart)
{
    EXPECT_NE(recordHash(0, std::optional<QString>()), recordHash(0, std::optional<QString>(QString())));
    EXPECT_NE(recordHash(0, std::optional<qint64>()), recordHash(0, std::optional<qint64>(0)));
    EXPECT_NE(recordHash(0, std::optional<bool>()), recordHash(0, std::optional<bool>(false)));

    using Either = std::variant<qint64, qint64>;
    // Both hold the number 1, so only the index of the active alternative separates them.
    EXPECT_NE(recordHash(0, Either(std::in_place_index<0>, 1)), recordHash(0, Either(std::in_place_index<1>, 1)));

    EXPECT_NE(recordHash(0, QList<qint64>{1, 2}), recordHash(0, QList<qint64>{2, 1}));
    EXPECT_NE(recordHash(0, QStringLiteral("a"), QStringLiteral("b")),
              recordHash(0, QStringLiteral("b"), QStringLiteral("a")));
    EXPECT_NE(recordHash(0, Shade::light), recordHash(0, Shade::dark));
    EXPECT_NE(recordHash(0, QString()), recordHash(1, QString()));
}

} // namespace
