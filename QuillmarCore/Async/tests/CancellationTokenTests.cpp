/*
 * Checks the promises other code builds on when it cancels work: callbacks run once and in order
 * of registration, a default token never fires, and a linked source follows its parent but not the
 * reverse. Sources are cancelled directly and the effects read back at once, so no event loop is
 * involved.
 */
#include "QuillmarCore/Async/CancellationToken.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace quillmar::async;

TEST(CancellationToken, CallbacksRunOnceInOrderAndRegistrationsCanBeDropped)
{
    CancellationSource source;
    QStringList log;
    const CancellationRegistration first = source.token().onCancelled([&] { log << QStringLiteral("first"); });
    // Kept in a variable that can be reset, because dropping the registration is what takes the
    // callback back. The other two stay registered until the test ends.
    CancellationRegistration dropped = source.token().onCancelled([&] { log << QStringLiteral("dropped"); });
    const CancellationRegistration second = source.token().onCancelled([&] { log << QStringLiteral("second"); });
    dropped.reset();
    EXPECT_FALSE(source.token().isCancelled());

    source.cancel();
    source.cancel();
    EXPECT_EQ(log, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_TRUE(source.token().isCancelled());

    // Registering on a cancelled token runs the callback at once.
    (void)source.token().onCancelled([&] { log << QStringLiteral("late"); });
    EXPECT_EQ(log.last(), QStringLiteral("late"));
}

TEST(CancellationToken, DefaultTokenNeverCancels)
{
    const CancellationToken none;
    bool ran = false;
    const CancellationRegistration registration = none.onCancelled([&] { ran = true; });
    EXPECT_FALSE(none.canBeCancelled());
    EXPECT_FALSE(none.isCancelled());
    EXPECT_FALSE(ran);
}

TEST(CancellationToken, LinkedSourceFollowsItsParentButNotTheOtherWay)
{
    CancellationSource parent;
    CancellationSource child(parent.token());
    CancellationSource sibling(parent.token());
    child.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(sibling.isCancelled());

    parent.cancel();
    EXPECT_TRUE(sibling.isCancelled());

    // Linked to a token that is already cancelled: cancelled from the start.
    const CancellationSource late(parent.token());
    EXPECT_TRUE(late.isCancelled());
}

TEST(CancellationToken, DroppedLinkedSourceLeavesNoCallbackOnItsParent)
{
    CancellationSource parent;
    // Shows whether the callback's capture is still alive. Inside the block both `payload` and the
    // lambda own the integer, so it expires only when the registered callback is destroyed too.
    std::weak_ptr<int> watch;
    {
        CancellationSource child(parent.token());
        auto payload = std::make_shared<int>(1);
        watch = payload;
        const CancellationRegistration keep = child.token().onCancelled([payload] {});
    }
    // The child's registration on the parent went with it, and with it every capture.
    EXPECT_TRUE(watch.expired());
    // Runs after the child is gone, so a callback left on the parent would be called here.
    parent.cancel();
}
