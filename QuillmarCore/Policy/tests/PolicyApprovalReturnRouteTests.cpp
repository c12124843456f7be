#include "QuillmarCore/Policy/ApprovalReturnRoute.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar::policy;
using ApprovalReturnRoute::Destination;

namespace {

TEST(PolicyApprovalReturnRoute, Resolve)
{
    const QUuid asker = QUuid::createUuid();
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    const std::optional<QUuid> none;
    const struct {
        const char* name;
        std::optional<QUuid> asker, first, second;
        QSet<QUuid> reachable;
        Destination expected;
        QList<QUuid> asked;
    } cases[] = {
        {"reachable asker wins", asker, first, second, {asker, first, second}, Destination::machine(asker), {asker}},
        {"unreachable asker is kept", asker, first, second, {first, second}, Destination::askerUnreachable(asker),
         {asker}},
        {"second fallback", none, first, second, {second}, Destination::machine(second), {first, second}},
        {"first fallback", none, first, second, {first, second}, Destination::machine(first), {first}},
        {"absent first fallback", none, none, second, {second}, Destination::machine(second), {second}},
        {"nothing reachable", none, first, second, {}, Destination::unknown(), {first, second}},
        {"nothing present", none, none, none, {asker, first, second}, Destination::unknown(), {}},
    };
    for (const auto& c : cases) {
        QList<QUuid> asked;
        const Destination got = ApprovalReturnRoute::resolve(c.asker, c.first, c.second, [&](const QUuid& id) {
            asked.append(id);
            return c.reachable.contains(id);
        });
        EXPECT_TRUE(got == c.expected) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

TEST(PolicyApprovalReturnRoute, DestinationEquality)
{
    const QUuid id = QUuid::createUuid();
    EXPECT_FALSE(Destination::machine(id) == Destination::askerUnreachable(id));
    EXPECT_FALSE(Destination::machine(id) == Destination::machine(QUuid::createUuid()));
    EXPECT_TRUE(Destination::askerUnreachable(id) == Destination::askerUnreachable(id));
    EXPECT_TRUE(Destination::unknown() == Destination::unknown());
    EXPECT_EQ(Destination::machine(id).machineID(), id);
}

} // namespace
