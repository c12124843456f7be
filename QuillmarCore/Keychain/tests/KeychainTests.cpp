/*
 * Exercises the keychain operations and the stored-token functions above them, both with a keyring
 * from the test fixture and with no session bus. Small helpers turn each awaited operation into a
 * blocking call, while the tests of many operations at once collect the tasks first, so that all
 * have begun before the first is awaited. The tests that lock the keyring write their items
 * beforehand and unlock it again before checking that those items survived.
 */
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/Keychain/StoredToken.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <vector>

using namespace quillmar;
using namespace quillmar::keychain;

namespace {

const QString kService = QStringLiteral("com.quillmar.tests");

// Waits in a nested event loop until the task ends; the keyring's replies are delivered by that
// loop, so a plain blocking wait would never see them.
KeychainReadResult read(const QString& account, const QString& service = kService)
{
    return QCoro::waitFor(readItem(service, account));
}

bool contains(const QString& account, const QString& service = kService)
{
    return QCoro::waitFor(containsItem(service, account));
}

// The account comes first here, unlike in `writeItem`, so that the service can be left to its
// default.
KeychainStatus write(const QString& account, const QByteArray& data, const QString& service = kService)
{
    return QCoro::waitFor(writeItem(service, account, data));
}

KeychainStatus remove(const QString& account, const QString& service = kService)
{
    return QCoro::waitFor(deleteItem(service, account));
}

// Reads of every account begun at once (a task runs until its first wait when it is made),
// then awaited in turn.
QList<KeychainReadResult> readAtOnce(const QStringList& accounts)
{
    // Tasks can be moved but not copied, hence a vector filled in place and moved on as a whole.
    std::vector<QCoro::Task<KeychainReadResult>> reads;
    for (const QString& account : accounts)
        reads.push_back(readItem(kService, account));
    // Awaiting in the order of the accounts puts the answer for account i at index i, whichever
    // read finished first.
    return QCoro::waitFor([](std::vector<QCoro::Task<KeychainReadResult>> begun) -> QCoro::Task<QList<KeychainReadResult>> {
        QList<KeychainReadResult> results;
        for (QCoro::Task<KeychainReadResult>& read : begun)
            results.append(co_await std::move(read));
        co_return results;
    }(std::move(reads)));
}

// Gives distinct names counted from zero: a count of 3 yields "at-once-0", "at-once-1" and
// "at-once-2".
QStringList accountsNamed(int count)
{
    QStringList accounts;
    for (int i = 0; i < count; ++i)
        accounts.append(QStringLiteral("at-once-%1").arg(i));
    return accounts;
}

using Keychain = tests::PrivateKeyringTest;

TEST_F(Keychain, WrittenBytesReadBackExactly)
{
    // The explicit lengths keep NUL bytes that a length taken from the text would cut off: 10
    // spans both sides of the inner NUL, and 14 takes in the literal's terminating one.
    const QList<QByteArray> samples = {
        QByteArrayLiteral("plain"),
        QByteArrayLiteral("  spaces around\nand a line break\r\n\t"),
        QStringLiteral("clé-ключ-鍵-🔑").toUtf8(),
        QByteArray("nul\0inside", 10),
        QByteArray("\xff\xfe not text \x80", 14),
    };
    // Every sample goes to the same account, so each write after the first also replaces an item,
    // and leftovers of a longer predecessor would show in the comparison.
    for (const QByteArray& data : samples) {
        // Hex, since some samples are not printable text.
        SCOPED_TRACE(data.toHex().toStdString());
        ASSERT_TRUE(write(QStringLiteral("sample"), data).isSuccess());
        const KeychainReadResult result = read(QStringLiteral("sample"));
        EXPECT_TRUE(result.status.isSuccess()) << result.status.errorText.toStdString();
        EXPECT_EQ(result.data, data);
    }
}

// The module hands over one job at a time, so operations begun together have to pass their turn
// along. Each item holds its own account name, which makes an answer delivered to the wrong caller
// visible.
TEST_F(Keychain, ManyOperationsAtOnceAllFinishEachWithItsOwnItem)
{
    const QStringList accounts = accountsNamed(24);
    std::vector<QCoro::Task<KeychainStatus>> writes;
    for (const QString& account : accounts)
        writes.push_back(writeItem(kService, account, account.toUtf8()));
    // Waiting for one write runs the event loop for the others too, so later tasks may already be
    // finished when their turn in this loop comes.
    for (QCoro::Task<KeychainStatus>& written : writes)
        ASSERT_TRUE(QCoro::waitFor(std::move(written)).isSuccess());
    const QList<KeychainReadResult> results = readAtOnce(accounts);
    // Stops here on a wrong size, because the loop below indexes both lists together.
    ASSERT_EQ(results.size(), accounts.size());
    for (qsizetype i = 0; i < accounts.size(); ++i)
        EXPECT_EQ(results[i].data, accounts[i].toUtf8()) << accounts[i].toStdString();
}

// Account "a" exists under two services, so replacing or deleting it under one must leave the
// other alone.
TEST_F(Keychain, ItemsAreKeptApartByServiceAndAccount)
{
    const QString other = QStringLiteral("com.quillmar.tests.other");
    ASSERT_TRUE(write(QStringLiteral("a"), "first").isSuccess());
    ASSERT_TRUE(write(QStringLiteral("b"), "second").isSuccess());
    ASSERT_TRUE(write(QStringLiteral("a"), "elsewhere", other).isSuccess());

    EXPECT_EQ(read(QStringLiteral("a")).data, "first");
    EXPECT_EQ(read(QStringLiteral("b")).data, "second");
    EXPECT_EQ(read(QStringLiteral("a"), other).data, "elsewhere");

    ASSERT_TRUE(write(QStringLiteral("a"), "replaced").isSuccess());
    EXPECT_EQ(read(QStringLiteral("a")).data, "replaced");
    EXPECT_EQ(read(QStringLiteral("a"), other).data, "elsewhere");

    ASSERT_TRUE(remove(QStringLiteral("a")).isSuccess());
    EXPECT_FALSE(contains(QStringLiteral("a")));
    EXPECT_TRUE(contains(QStringLiteral("b")));
    EXPECT_TRUE(contains(QStringLiteral("a"), other));
}

// Two accounts that differ only in case must stay two items, both when read and when one is
// deleted.
TEST_F(Keychain, AccountsDifferByCaseAndAnEmptyValueIsStillAnItem)
{
    ASSERT_TRUE(write(QStringLiteral("quillmar.byok.GITHUB_TOKEN"), "upper").isSuccess());
    ASSERT_TRUE(write(QStringLiteral("quillmar.byok.github_token"), "lower").isSuccess());
    EXPECT_EQ(read(QStringLiteral("quillmar.byok.GITHUB_TOKEN")).data, "upper");
    EXPECT_EQ(read(QStringLiteral("quillmar.byok.github_token")).data, "lower");
    ASSERT_TRUE(remove(QStringLiteral("quillmar.byok.github_token")).isSuccess());
    EXPECT_EQ(read(QStringLiteral("quillmar.byok.GITHUB_TOKEN")).data, "upper");

    // An item without bytes reads as success with empty data, so callers must judge presence by
    // the status and not by the data; `containsItem` does just that.
    ASSERT_TRUE(write(QStringLiteral("empty"), QByteArray()).isSuccess());
    const KeychainReadResult empty = read(QStringLiteral("empty"));
    EXPECT_TRUE(empty.status.isSuccess()) << empty.status.code;
    EXPECT_TRUE(empty.data.isEmpty());
    EXPECT_TRUE(contains(QStringLiteral("empty")));
}

// The keyring is unlocked here, so the module's check of the default collection lets
// `entryNotFound` stand instead of turning it into `accessDenied`.
TEST_F(Keychain, AMissingItemIsNotFound)
{
    const KeychainReadResult result = read(QStringLiteral("never-written"));
    EXPECT_TRUE(result.status.is(KeychainCode::entryNotFound)) << result.status.code;
    EXPECT_TRUE(result.data.isEmpty());
    EXPECT_FALSE(contains(QStringLiteral("never-written")));
    // Deleting may report success or `entryNotFound` for an absent item; with this keyring it is
    // success.
    EXPECT_TRUE(remove(QStringLiteral("never-written")).isSuccess());
}

TEST_F(Keychain, ALockedKeyringRefusesAWriteAndKeepsTheOldItem)
{
    ASSERT_TRUE(write(QStringLiteral("locked"), "old").isSuccess());
    ASSERT_EQ(tests::PrivateKeyringControl::lockLogin(), QString());
    // Confirms the lock first, since the refusals below would prove nothing on an open keyring.
    ASSERT_TRUE(tests::PrivateKeyringControl::loginIsLocked());
    const KeychainStatus refused = write(QStringLiteral("locked"), "new");
    EXPECT_TRUE(refused.is(KeychainCode::accessDenied)) << refused.code;
    EXPECT_FALSE(refused.errorText.isEmpty());
    // The Secret Service hides the items of a locked keyring: the read is refused, never
    // taken for a missing item, which a caller could replace for good.
    EXPECT_FALSE(contains(QStringLiteral("locked")));
    EXPECT_TRUE(read(QStringLiteral("locked")).status.is(KeychainCode::accessDenied));
    // An account that never had an item gets the same answer as a hidden one: while the collection
    // is locked, the module cannot tell the two apart.
    EXPECT_TRUE(read(QStringLiteral("never-written")).status.is(KeychainCode::accessDenied));
    ASSERT_EQ(tests::PrivateKeyringControl::unlockLogin(), QString());
    // The old bytes show that the refused write neither replaced nor removed the item.
    EXPECT_EQ(read(QStringLiteral("locked")).data, "old");
    EXPECT_TRUE(read(QStringLiteral("never-written")).status.is(KeychainCode::entryNotFound));
}

// A server's token: minted where no item is, kept once stored, replaced when it is no text,
// and never minted over a keyring that cannot be read.
TEST_F(Keychain, AStoredTokenIsMintedOnlyWhereNoItemIs)
{
    // Counts the calls of the mint function and numbers its tokens, so a token's text tells which
    // call made it.
    int minted = 0;
    // Capturing by reference holds because the wait ends before these locals go away.
    const auto ensure = [&](const QString& account) {
        return QCoro::waitFor(ensureStoredToken(kService, account, [&] {
            ++minted;
            return QStringLiteral("token-%1").arg(minted);
        }));
    };

    const EnsuredToken first = ensure(QStringLiteral("server"));
    EXPECT_EQ(first.token, QStringLiteral("token-1"));
    EXPECT_EQ(first.failure, EnsuredToken::Failure::none);
    // Reads the raw item, past the token functions, to see that the token was really stored and
    // not just returned.
    EXPECT_EQ(read(QStringLiteral("server")).data, "token-1");
    EXPECT_EQ(ensure(QStringLiteral("server")).token, QStringLiteral("token-1"));
    EXPECT_EQ(QCoro::waitFor(readStoredToken(kService, QStringLiteral("server"))).token, QStringLiteral("token-1"));
    // Two calls for the same account minted once: the second found "token-1" and returned it.
    EXPECT_EQ(minted, 1);

    // The byte 0xFF occurs nowhere in valid UTF-8, so decoding fails: the item counts as found,
    // but without a token.
    ASSERT_TRUE(write(QStringLiteral("garbled"), QByteArray("\xff\xfe", 2)).isSuccess());
    const StoredTokenRead garbled = QCoro::waitFor(readStoredToken(kService, QStringLiteral("garbled")));
    EXPECT_TRUE(garbled.answered);
    EXPECT_TRUE(garbled.found);
    EXPECT_FALSE(garbled.missing());
    EXPECT_EQ(garbled.token, std::nullopt);
    EXPECT_TRUE(QCoro::waitFor(readStoredToken(kService, QStringLiteral("never-written"))).missing());
    // An answered read without a token leads to minting, so the counter goes to 2 and the garbled
    // item is overwritten.
    EXPECT_EQ(ensure(QStringLiteral("garbled")).token, QStringLiteral("token-2"));
    EXPECT_EQ(read(QStringLiteral("garbled")).data, "token-2");

    ASSERT_EQ(tests::PrivateKeyringControl::lockLogin(), QString());
    // One account with an item and one without: under the lock both must be refused alike, with
    // nothing minted for either.
    for (const QString& account : {QStringLiteral("server"), QStringLiteral("never-written")}) {
        SCOPED_TRACE(account.toStdString());
        const EnsuredToken refused = ensure(account);
        EXPECT_EQ(refused.token, std::nullopt);
        EXPECT_EQ(refused.failure, EnsuredToken::Failure::unreadable);
        EXPECT_EQ(refused.code, static_cast<qint32>(KeychainCode::accessDenied));
        const StoredTokenRead hidden = QCoro::waitFor(readStoredToken(kService, account));
        EXPECT_FALSE(hidden.missing());
        // A locked keyring is still a keyring: `accessDenied` is 4, while `noKeychain()` looks for
        // `noBackendAvailable`, which is 5.
        EXPECT_FALSE(hidden.noKeychain());
    }
    // Still the two from before the lock, so the mint function was not called for either refused
    // account.
    EXPECT_EQ(minted, 2);
    ASSERT_EQ(tests::PrivateKeyringControl::unlockLogin(), QString());
    EXPECT_EQ(read(QStringLiteral("server")).data, "token-1");
    EXPECT_TRUE(read(QStringLiteral("never-written")).status.is(KeychainCode::entryNotFound));
}

// A caller whose loop hands out deferred deletions on its own (as QTest::qWait does after each
// round of events) used to wait for good whenever a job was deleted, right after answering,
// before its queued wake-up was delivered: that wait, and every job queued behind it.
TEST_F(Keychain, EveryOperationEndsWhenTheLoopDeletesFinishedJobsFirst)
{
    ASSERT_TRUE(write(QStringLiteral("present"), "here").isSuccess());
    std::vector<QCoro::Task<KeychainReadResult>> reads;
    // Even reads find the item and odd ones do not. A miss also asks over the bus whether the
    // collection is unlocked, so that second exchange runs under this loop as well.
    for (int i = 0; i < 24; ++i)
        reads.push_back(readItem(kService, i % 2 == 0 ? QStringLiteral("present") : QStringLiteral("absent")));
    // The tasks are passed as a parameter, which lives in the coroutine's own frame. A capture
    // would be gone once this statement ends, while the coroutine is still waiting.
    QCoro::Task<QList<KeychainReadResult>> all = [](std::vector<QCoro::Task<KeychainReadResult>> begun)
        -> QCoro::Task<QList<KeychainReadResult>> {
        QList<KeychainReadResult> results;
        for (QCoro::Task<KeychainReadResult>& one : begun)
            results.append(co_await std::move(one));
        co_return results;
    }(std::move(reads));
    // A limit of one minute turns a wait without end into a failed test instead of a hung one.
    QDeadlineTimer deadline(60000);
    while (!all.isReady() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Outside a running event loop `processEvents` leaves deferred deletions pending, so they
        // are delivered here by hand, for all objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_TRUE(all.isReady()) << "a keyring operation never ended";
    // The task is ready by now, so this only takes out its result.
    const QList<KeychainReadResult> results = QCoro::waitFor(std::move(all));
    ASSERT_EQ(results.size(), 24);
    for (qsizetype i = 0; i < results.size(); ++i) {
        if (i % 2 == 0)
            EXPECT_EQ(results[i].data, "here") << i;
        else
            EXPECT_TRUE(results[i].status.is(KeychainCode::entryNotFound)) << i;
    }
}

using NoSessionBus = tests::NoSessionBusTest;

// Checks the refusals and also that the secret did not end up in a file as a fallback.
TEST_F(NoSessionBus, EveryOperationFailsAndNothingIsWritten)
{
    // A distinctive text, so that the file search below does not match something unrelated.
    const QByteArray secret = QByteArrayLiteral("no-bus-secret-7c1f");
    const KeychainStatus written = write(QStringLiteral("nobus"), secret);
    EXPECT_FALSE(written.isSuccess());
    EXPECT_FALSE(written.errorText.isEmpty());
    // Error texts are logged and shown, so they must not carry the item's data.
    EXPECT_FALSE(written.errorText.contains(QString::fromUtf8(secret)));
    const KeychainReadResult result = read(QStringLiteral("nobus"));
    EXPECT_FALSE(result.status.isSuccess());
    EXPECT_TRUE(result.data.isEmpty());
    EXPECT_FALSE(contains(QStringLiteral("nobus")));
    // No keychain at all: nothing can be stored, so nothing stored can be lost either.
    EXPECT_TRUE(QCoro::waitFor(readStoredToken(kService, QStringLiteral("nobus"))).noKeychain());
    EXPECT_FALSE(remove(QStringLiteral("nobus")).isSuccess());
    EXPECT_EQ(tests::filesContaining(QDir::homePath(), secret), QStringList());
    // A file could hold the bytes in base64, which a search for the plain text would miss.
    EXPECT_EQ(tests::filesContaining(QDir::homePath(), secret.toBase64()), QStringList());
}

// Without a bus the library's attempt to launch one left some of many reads begun together
// waiting for good.
TEST_F(NoSessionBus, ManyReadsAtOnceAllFinishRefused)
{
    // Neither check for a missing bus waits for an earlier job, so a refused read has nothing to
    // queue behind, however many are begun together.
    const QList<KeychainReadResult> results = readAtOnce(accountsNamed(72));
    ASSERT_EQ(results.size(), 72);
    for (const KeychainReadResult& result : results) {
        EXPECT_FALSE(result.status.isSuccess());
        // Each refusal must bring its own text, since `failureText` has only a general sentence
        // without one.
        EXPECT_FALSE(result.status.errorText.isEmpty());
        EXPECT_TRUE(result.data.isEmpty());
    }
}

} // namespace
