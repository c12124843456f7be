// The eye-fit table: offsets looked up with their fallback, every faulty document degrading to
// centred faces, and the one-time load.

#include "QuillmarUI/Character/PindleEyeFit.h"

#include "CharacterTolerances.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quillmar::ui::character::tests {
namespace {

using PindleSkins::ShapeId;
using Expr = BotExpression::Id;
using Offset = std::pair<double, double>;

// Feeds documents to the eye-fit table and checks the offsets it returns. The table is shared by
// the whole process: replaceSource installs a reader and discards what was loaded, the first
// offset call reads and parses, and later calls answer from that result. Keys have the form
// shape|state|expression, with an empty last part for the default of a shape and state. A lookup
// tries the exact key, then that default, then falls back to kCentred, so (0, 0) also marks a
// table that was refused.
constexpr Offset kCentred{0, 0};

class PindleEyeFitTest : public ::testing::Test {
protected:
    // The source outlives each test, so the real one is put back; otherwise the next test could
    // read this one's document.
    void TearDown() override { PindleEyeFit::replaceSource(&PindleEyeFit::resourceBytes); }

    // Serves `document`, counting the reads.
    std::shared_ptr<std::atomic<int>> serve(std::optional<QByteArray> document)
    {
        // Shared because the installed source keeps using the counter after serve returns, and
        // atomic because several threads may trigger the read.
        auto reads = std::make_shared<std::atomic<int>>(0);
        PindleEyeFit::replaceSource([document, reads] {
            reads->fetch_add(1);
            return document;
        });
        return reads;
    }
};

TEST_F(PindleEyeFitTest, WithoutTheFileEveryFaceIsCentred)
{
    // The tree ships no table.
    EXPECT_EQ(PindleEyeFit::resourceBytes(), std::nullopt);
    // Installing the same source again forces a fresh load, so loadCount below covers just this
    // test: one load for all the lookups in the loops, although there is no file.
    PindleEyeFit::replaceSource(&PindleEyeFit::resourceBytes);
    for (const ShapeId shape : allCases<ShapeId>()) {
        for (const StateId state : allCases<StateId>()) {
            EXPECT_EQ(PindleEyeFit::offset(shape, state, std::nullopt), kCentred);
            EXPECT_EQ(PindleEyeFit::offset(shape, state, Expr::heureux), kCentred);
        }
    }
    EXPECT_EQ(PindleEyeFit::loadCount(), 1);
}

TEST_F(PindleEyeFitTest, SpecificEntryThenTheShapeAndStateDefault)
{
    // The key galet|wink lacks the second bar, so it does not serve as the default for that state,
    // and both wink rows expect a centred face. The entry for cercle and alert has no default
    // beside it, so it helps only with triste.
    serve(R"({"upstreamCommit": "fit-7", "entries": {
        "galet|idle|": [0.01, 0.05],
        "galet|idle|heureux": [-0.02, 0.03],
        "cercle|alert|triste": [0.5, -0.25],
        "galet|wink": [0.3, 0.3]
    }})");
    struct Row {
        std::optional<ShapeId> shape;
        StateId state;
        std::optional<Expr> expression;
        Offset expected;
    };
    // For galet, idle and triste there is no exact key, so galet|idle| answers with (0.01, 0.05).
    // Without a shape the result is centred, even though idle has entries.
    const Row rows[] = {
        {ShapeId::galet, StateId::idle, Expr::heureux, {-0.02, 0.03}},
        {ShapeId::galet, StateId::idle, Expr::triste, {0.01, 0.05}},
        {ShapeId::galet, StateId::idle, std::nullopt, {0.01, 0.05}},
        {ShapeId::galet, StateId::wink, Expr::heureux, kCentred},
        {ShapeId::galet, StateId::wink, std::nullopt, kCentred},
        {ShapeId::cercle, StateId::alert, Expr::triste, {0.5, -0.25}},
        {ShapeId::cercle, StateId::alert, std::nullopt, kCentred},
        {ShapeId::cercle, StateId::idle, Expr::heureux, kCentred},
        {std::nullopt, StateId::idle, Expr::heureux, kCentred},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shape ? rawValue(*row.shape).toStdString() : "no shape");
        EXPECT_EQ(PindleEyeFit::offset(row.shape, row.state, row.expression), row.expected);
    }
}

TEST_F(PindleEyeFitTest, UnusableEntriesAreSkippedForTheFallback)
{
    // Each document holds the default galet|idle| = (0.01, 0.05) and one faulty entry for
    // galet|idle|heureux, which must be skipped.
    const char* const faulty[] = {
        R"([1, 2, 3])", R"([0.2])", R"([])", R"(["0.2", "0.3"])", R"([0.2, null])",
        R"({"dx": 0.2, "dy": 0.3})", R"(0.2)", R"(null)", R"([[0.2], [0.3]])",
    };
    for (const char* entry : faulty) {
        SCOPED_TRACE(entry);
        // The valid default sits in the same document, so (0.01, 0.05) shows that one bad entry
        // costs only itself; a centred result would mean that the whole table was lost.
        serve(QByteArray(R"({"entries": {"galet|idle|heureux": )") + entry + R"(, "galet|idle|": [0.01, 0.05]}})");
        EXPECT_EQ(PindleEyeFit::offset(ShapeId::galet, StateId::idle, Expr::heureux), Offset(0.01, 0.05));
    }
}

TEST_F(PindleEyeFitTest, FaultyDocumentsGiveNoTable)
{
    // Usable on its own, this entry would give (0.01, 0.05). Where a document contains it, a
    // centred result therefore proves that the whole document was refused.
    const QByteArray galetDefault = R"("galet|idle|": [0.01, 0.05])";
    const QByteArray documents[] = {
        R"({"upstreamCommit": "fit-7"})",                                // no entries
        R"({"entries": null})",                                          // entries null
        R"({"entries": [[0.01, 0.05]]})",                                // entries a list
        R"({"upstreamCommit": 7, "entries": {)" + galetDefault + "}}",   // label a number
        R"([{"entries": {)" + galetDefault + "}}]",                      // not an object
        R"({"entries": {)" + galetDefault + "}",                         // cut short
        R"({"entries": {)" + galetDefault + "}} trailing",               // text after it
        "",
        // Numbers out of range and NaN are not JSON: the whole file is refused.
        R"({"entries": {"galet|idle|heureux": [1e999, 0], )" + galetDefault + "}}",
        R"({"entries": {"galet|idle|heureux": [NaN, 0], )" + galetDefault + "}}",
    };
    for (const QByteArray& document : documents) {
        SCOPED_TRACE(document.toStdString());
        serve(document);
        EXPECT_EQ(PindleEyeFit::offset(ShapeId::galet, StateId::idle, std::nullopt), kCentred);
        EXPECT_EQ(PindleEyeFit::offset(ShapeId::galet, StateId::idle, Expr::heureux), kCentred);
    }
}

TEST_F(PindleEyeFitTest, AFileAboveOneMebibyteCountsAsNoTable)
{
    const QByteArray document = R"({"entries": {"galet|idle|": [0.01, 0.05]}})";
    // Trailing spaces are plain whitespace in JSON, so the padding changes the size and not the
    // content. The size asked for must not be below the document's own length.
    const auto padded = [&document](qsizetype size) -> QByteArray { return document + QByteArray(size - document.size(), ' '); };

    // The limit is inclusive: a file of exactly kMaxFileBytes loads, and one more byte turns it
    // into no table.
    serve(padded(PindleEyeFit::kMaxFileBytes));
    EXPECT_EQ(PindleEyeFit::offset(ShapeId::galet, StateId::idle, std::nullopt), Offset(0.01, 0.05));
    serve(padded(PindleEyeFit::kMaxFileBytes + 1));
    EXPECT_EQ(PindleEyeFit::offset(ShapeId::galet, StateId::idle, std::nullopt), kCentred);
}

TEST_F(PindleEyeFitTest, LoadsOnceEvenWhenLoadingFailsAndAcrossThreads)
{
    // Covers a missing file, a broken one and a good one, because a failed load has to be
    // remembered just like a successful one and not tried again on each lookup.
    for (const std::optional<QByteArray>& document :
         {std::optional<QByteArray>(), std::optional<QByteArray>("{"),
          std::optional<QByteArray>(R"({"entries": {"galet|idle|": [0.01, 0.05]}})")}) {
        SCOPED_TRACE(document.value_or("no file").toStdString());
        const auto reads = serve(document);
        std::vector<std::thread> threads;
        // Four threads race for the first lookup after the source was replaced, which is when a
        // second read could slip in.
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([] { (void)PindleEyeFit::offset(ShapeId::galet, StateId::idle, Expr::heureux); });
        // All threads must finish before the counts are read and before the next round replaces
        // the source.
        for (std::thread& thread : threads)
            thread.join();
        (void)PindleEyeFit::offset(ShapeId::oeuf, StateId::jump, std::nullopt);
        // The first count is kept by the source itself, the second by the table; both stay at 1
        // after five lookups, the last of them for a different shape and state.
        EXPECT_EQ(reads->load(), 1);
        EXPECT_EQ(PindleEyeFit::loadCount(), 1);
    }
}

} // namespace
} // namespace quillmar::ui::character::tests
