// The colour tokens against the tables they come from, and the readers of accent texts.

#include "QuillmarUI/Tokens/QMColor.h"

#include "PaletteGuard.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmar::ui::tests {
namespace {

using Rgba = QMColorToken::Rgba;

// Compares the colour tokens with tables of expected values and checks the functions that pick or
// compute a colour from a text, an id or a state. value() is asked for a stated palette and
// appearance, while resolve() uses the ones in force, so a PaletteGuard has to be alive when
// resolve() is called. Where a function hands out one of the shared tokens, the tests compare
// addresses, because two separate tokens can hold equal colours.
struct TokenRow {
    const char* name;
    // A reference, so the row tests the shared token itself and not a copy.
    const QMColorToken& token;
    // standard light, standard dark, warm, aura, auraDark
    Rgba values[5];
};

TEST(QMColor, EveryTokenHasItsFiveValues)
{
    const Rgba w = rgb(255, 255, 255);
    // The five values follow the order of the columns array below. Accent is the only row whose
    // standard dark and auraDark values differ, so for the other tokens auraDark repeats the
    // second column.
    const std::vector<TokenRow> rows = {
        {"positive", QMColor::positive, {rgb(92, 154, 79), rgb(53, 208, 127), rgb(92, 154, 79), rgb(92, 154, 79), rgb(53, 208, 127)}},
        {"info", QMColor::info, {rgb(62, 134, 192), rgb(76, 141, 255), rgb(62, 134, 192), rgb(62, 134, 192), rgb(76, 141, 255)}},
        {"review", QMColor::review, {rgb(143, 121, 196), rgb(155, 123, 255), rgb(143, 121, 196), rgb(143, 121, 196), rgb(155, 123, 255)}},
        {"caution", QMColor::caution, {rgb(224, 163, 46), rgb(255, 178, 36), rgb(224, 163, 46), rgb(224, 163, 46), rgb(255, 178, 36)}},
        {"attention", QMColor::attention, {rgb(184, 122, 0), rgb(255, 178, 36), rgb(184, 122, 0), rgb(184, 122, 0), rgb(255, 178, 36)}},
        {"negative", QMColor::negative, {rgb(210, 96, 79), rgb(255, 93, 93), rgb(210, 96, 79), rgb(210, 96, 79), rgb(255, 93, 93)}},
        {"critical", QMColor::critical, {rgb(179, 38, 30), rgb(255, 133, 137), rgb(179, 38, 30), rgb(179, 38, 30), rgb(255, 133, 137)}},
        {"riskSafe", QMColor::riskSafe, {rgb(92, 154, 79), rgb(53, 208, 127), rgb(92, 154, 79), rgb(92, 154, 79), rgb(53, 208, 127)}},
        {"riskCaution", QMColor::riskCaution, {rgb(224, 163, 46), rgb(255, 178, 36), rgb(224, 163, 46), rgb(224, 163, 46), rgb(255, 178, 36)}},
        {"idle", QMColor::idle, {rgb(214, 205, 180), rgb(58, 64, 78), rgb(214, 205, 180), rgb(214, 205, 180), rgb(58, 64, 78)}},
        {"muted", QMColor::muted, {rgb(183, 174, 147), rgb(90, 97, 114), rgb(183, 174, 147), rgb(183, 174, 147), rgb(90, 97, 114)}},
        {"mutedFaint", QMColor::mutedFaint, {rgb(183, 174, 147, 0.65), rgb(90, 97, 114, 0.65), rgb(183, 174, 147, 0.65), rgb(183, 174, 147, 0.65), rgb(90, 97, 114, 0.65)}},
        {"raisedPaper", QMColor::raisedPaper, {w, rgb(34, 39, 54), w, w, rgb(34, 39, 54)}},
        {"success", QMColor::success, {rgb(92, 154, 79), rgb(53, 208, 127), rgb(92, 154, 79), rgb(92, 154, 79), rgb(53, 208, 127)}},
        {"danger", QMColor::danger, {rgb(210, 96, 79), rgb(255, 93, 93), rgb(210, 96, 79), rgb(210, 96, 79), rgb(255, 93, 93)}},
        {"canvas", QMColor::canvas, {rgb(242, 242, 247), rgb(12, 14, 19), rgb(251, 244, 226), rgb(251, 250, 246), rgb(12, 14, 19)}},
        {"paper", QMColor::paper, {w, rgb(20, 23, 31), rgb(255, 253, 245), w, rgb(20, 23, 31)}},
        {"surface", QMColor::surface, {rgb(239, 239, 244), rgb(27, 31, 42), rgb(243, 238, 220), rgb(244, 242, 234), rgb(27, 31, 42)}},
        {"ink", QMColor::ink, {rgb(28, 28, 30), rgb(237, 240, 247), rgb(46, 42, 32), rgb(43, 43, 41), rgb(237, 240, 247)}},
        {"inkSecondary", QMColor::inkSecondary, {rgb(108, 108, 112), rgb(154, 163, 180), rgb(122, 110, 86), rgb(73, 68, 68), rgb(154, 163, 180)}},
        {"asciiInk", QMColor::asciiInk, {rgb(28, 28, 30), rgb(201, 207, 219), rgb(46, 42, 32), rgb(43, 43, 41), rgb(201, 207, 219)}},
        {"accent", QMColor::accent, {rgb(62, 134, 192), rgb(91, 124, 255), rgb(62, 134, 192), rgb(41, 106, 108), rgb(55, 194, 174)}},
        {"hairline", QMColor::hairline, {rgb(60, 60, 67, 0.16), rgb(255, 255, 255, 0.12), rgb(78, 64, 38, 0.14), rgb(43, 43, 41, 0.10), rgb(255, 255, 255, 0.12)}},
        {"canvasGlowTop", QMColor::canvasGlowTop, {rgb(216, 222, 230, 0.25), rgb(91, 124, 255, 0.10), rgb(150, 200, 226, 0.45), rgb(216, 222, 230, 0.25), rgb(91, 124, 255, 0.10)}},
        {"canvasGlowBottom", QMColor::canvasGlowBottom, {rgb(230, 232, 238, 0.20), rgb(43, 200, 200, 0.06), rgb(193, 220, 163, 0.34), rgb(230, 232, 238, 0.20), rgb(43, 200, 200, 0.06)}},
        {"sheen", QMColor::sheen, {rgb(255, 255, 255, 0.55), rgb(255, 255, 255, 0.10), rgb(255, 255, 255, 0.55), rgb(255, 255, 255, 0.60), rgb(255, 255, 255, 0.10)}},
        {"encre", QMColor::encre, {rgb(10, 10, 12), rgb(241, 239, 233), rgb(10, 10, 12), rgb(10, 10, 12), rgb(241, 239, 233)}},
    };
    // Must keep the order of TokenRow::values, as the column number indexes both.
    const std::pair<QMPalette, bool> columns[5] = {{QMPalette::standard, false},
                                                   {QMPalette::standard, true},
                                                   {QMPalette::warm, false},
                                                   {QMPalette::aura, false},
                                                   {QMPalette::auraDark, true}};
    for (const TokenRow& row : rows) {
        for (int column = 0; column < 5; ++column) {
            const auto [palette, dark] = columns[column];
            SCOPED_TRACE(std::string(row.name) + " column " + std::to_string(column));
            EXPECT_EQ(row.token.value(palette, dark), row.values[column]);
            // The light-only and dark-only palettes ignore the appearance.
            if (palette != QMPalette::standard) {
                // Only standard has separate light and dark values. Flipping the flag under warm,
                // aura or auraDark must therefore give the same colour again.
                EXPECT_EQ(row.token.value(palette, !dark), row.values[column]);
            }
            // value() above needs no guard, but resolve() takes no arguments and reads the palette
            // and appearance from the current theme.
            PaletteGuard guard(palette, dark);
            EXPECT_EQ(row.token.resolve(), row.values[column].toColor());
        }
    }
}

TEST(QMColor, WorkerPaletteHasOneLightAndOneDarkValuePerEntry)
{
    // Each pair is the light value followed by the dark one, in the order of the palette's
    // entries. The order matters because workerTint() picks an entry by its index.
    const std::pair<Rgba, Rgba> expected[8] = {
        {rgb(91, 141, 239), rgb(127, 166, 255)}, {rgb(0, 163, 163), rgb(43, 200, 200)},
        {rgb(139, 92, 246), rgb(167, 139, 250)}, {rgb(214, 93, 177), rgb(229, 139, 201)},
        {rgb(14, 156, 189), rgb(77, 195, 222)},  {rgb(194, 112, 61), rgb(221, 146, 101)},
        {rgb(46, 158, 107), rgb(87, 199, 149)},  {rgb(107, 114, 128), rgb(156, 163, 175)},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QMColor::workerPalette[i].value(QMPalette::standard, false), expected[i].first);
        EXPECT_EQ(QMColor::workerPalette[i].value(QMPalette::aura, false), expected[i].first);
        EXPECT_EQ(QMColor::workerPalette[i].value(QMPalette::standard, true), expected[i].second);
        // The dark flag is false here, yet the dark value is expected: auraDark is dark whatever
        // the appearance says.
        EXPECT_EQ(QMColor::workerPalette[i].value(QMPalette::auraDark, false), expected[i].second);
    }
}

TEST(QMColor, AccentFollowsThePaletteAndTheAppearance)
{
    // The flag changes the accent under standard only; aura and auraDark each keep one accent for
    // both settings.
    const struct {
        QMPalette palette;
        bool dark;
        QColor expected;
    } cases[] = {
        {QMPalette::standard, false, QColor(62, 134, 192)}, {QMPalette::standard, true, QColor(91, 124, 255)},
        {QMPalette::aura, false, QColor(41, 106, 108)},     {QMPalette::aura, true, QColor(41, 106, 108)},
        {QMPalette::auraDark, false, QColor(55, 194, 174)}, {QMPalette::auraDark, true, QColor(55, 194, 174)},
    };
    for (const auto& c : cases) {
        PaletteGuard guard(c.palette, c.dark);
        // rgba() compares the 8-bit channels and leaves out how QColor stores the colour inside.
        EXPECT_EQ(QMColor::accent.resolve().rgba(), c.expected.rgba());
    }
}

TEST(QMColor, SharedTokensAreOneObjectAndTwinsAreTwo)
{
    // success and riskSafe are two names for one object, as are danger and negative, so a change
    // to one is a change to the other.
    EXPECT_EQ(&QMColor::success, &QMColor::riskSafe);
    EXPECT_EQ(&QMColor::danger, &QMColor::negative);
    // Twins are separate objects with equal values. The address check and the value check belong
    // together: the first shows that they can be changed apart, the second that they agree now.
    EXPECT_NE(&QMColor::positive, &QMColor::riskSafe);
    EXPECT_EQ(QMColor::positive, QMColor::riskSafe);
    EXPECT_NE(&QMColor::caution, &QMColor::riskCaution);
    EXPECT_EQ(QMColor::caution, QMColor::riskCaution);
}

TEST(QMColor, TertiaryInkIsReadFromThePaletteInForce)
{
    // Warm and aura have a tertiary ink of their own. Under standard and auraDark the dark flag
    // decides, so auraDark with the flag off gets the translucent black, unlike the tokens in the
    // table above.
    const struct {
        QMPalette palette;
        bool dark;
        Rgba expected;
    } cases[] = {
        {QMPalette::warm, false, rgb(156, 144, 129)},        {QMPalette::warm, true, rgb(156, 144, 129)},
        {QMPalette::aura, false, rgb(145, 137, 137)},        {QMPalette::standard, false, rgb(0, 0, 0, 0.26)},
        {QMPalette::standard, true, rgb(255, 255, 255, 0.25)}, {QMPalette::auraDark, true, rgb(255, 255, 255, 0.25)},
        {QMPalette::auraDark, false, rgb(0, 0, 0, 0.26)},
    };
    for (const auto& c : cases) {
        PaletteGuard guard(c.palette, c.dark);
        // inkTertiary() reads the theme at the moment of the call, so the guard has to come first.
        const QMColorToken tertiary = QMColor::inkTertiary();
        EXPECT_EQ(tertiary.value(c.palette, c.dark), c.expected);
    }
    // Read under one palette, it keeps that palette's value.
    QMColorToken warm = [] {
        PaletteGuard guard(QMPalette::warm, false);
        return QMColor::inkTertiary();
    }();
    PaletteGuard standard(QMPalette::standard, false);
    // The token holds the colour read earlier, so a caller that wants to follow a palette change
    // has to call inkTertiary() again.
    EXPECT_EQ(warm.resolve(), rgb(156, 144, 129).toColor());
}

TEST(QMColor, HexTextsReadOnlyAsSixDigits)
{
    // Readable means one optional # and then exactly six hexadecimal digits in either case.
    // "0x3E86", "+3E86C" and " 3E86C" are six characters long as well, so checking the length
    // alone, or leaving signs and spaces to a number parser, would let wrong texts in.
    const std::vector<std::pair<std::optional<QString>, bool>> cases = {
        {QStringLiteral("3E86C0"), true},    {QStringLiteral("3e86c0"), true},   {QStringLiteral("#3E86C0"), true},
        {QStringLiteral("3E86C"), false},    {QStringLiteral("3E86C0FF"), false}, {QString(), false},
        {std::nullopt, false},               {QStringLiteral("GG0000"), false},  {QStringLiteral("0x3E86"), false},
        {QStringLiteral("+3E86C"), false},   {QStringLiteral(" 3E86C"), false},  {QStringLiteral("##3E86C0"), false},
    };
    // Under aura the accent is 41, 106, 108, the same numbers that rgbComponents() falls back to,
    // so both fallbacks can be checked side by side.
    PaletteGuard aura(QMPalette::aura, false);
    for (const auto& [text, readable] : cases) {
        // An absent text has no characters to print, so the trace shows a marker in its place.
        SCOPED_TRACE(text.value_or(QStringLiteral("<none>")).toStdString());
        const QMColorToken colour = QMColor::hex(text);
        const QMColor::RgbComponents components = QMColor::rgbComponents(text);
        if (readable) {
            // 3E is 3 × 16 + 14 = 62, 86 is 8 × 16 + 6 = 134 and C0 is 12 × 16 = 192. A colour
            // read from a text is uniform: it is the same under every palette.
            EXPECT_EQ(colour, QMColorToken::uniform(rgb(62, 134, 192)));
            EXPECT_EQ(components, (QMColor::RgbComponents{62 / 255.0, 134 / 255.0, 192 / 255.0}));
        } else {
            // The accent token itself, so it follows the palette.
            EXPECT_EQ(colour, QMColor::accent);
            EXPECT_EQ(components, (QMColor::RgbComponents{41 / 255.0, 106 / 255.0, 108 / 255.0}));
        }
    }
    // Unreadable components are the same under every palette.
    PaletteGuard standardDark(QMPalette::standard, true);
    // The accent under standard dark is 91, 124, 255, so this shows that the components fall back
    // to fixed numbers, whereas hex() falls back to a token that follows the palette.
    EXPECT_EQ(QMColor::rgbComponents(QStringLiteral("nope")), (QMColor::RgbComponents{41 / 255.0, 106 / 255.0, 108 / 255.0}));
}

TEST(QMColor, CreativeTintMixesTowardPaper)
{
    // The mix is 58 percent of the colour and 42 percent of the paper 246, 243, 234. Black adds
    // nothing, which leaves the paper's share alone: 0.42 × 246 ≈ 103.3 of 255 for red.
    const QColor black = QMColor::creativeTint(QStringLiteral("000000"));
    // QColor keeps its channels as 16-bit integers, so the result is close to the computed
    // fraction but not equal to it.
    EXPECT_NEAR(black.redF(), 0.42 * 246 / 255, 1e-4);
    EXPECT_NEAR(black.greenF(), 0.42 * 243 / 255, 1e-4);
    EXPECT_NEAR(black.blueF(), 0.42 * 234 / 255, 1e-4);
    EXPECT_EQ(black.alphaF(), 1.0f);
    const QColor unreadable = QMColor::creativeTint(std::nullopt);
    // Without a text the tint starts from the fallback red of 41: 41 × 0.58 + 246 × 0.42 ≈ 127.1,
    // about 0.498 of full red.
    EXPECT_NEAR(unreadable.redF(), 41.0 / 255 * 0.58 + 0.42 * 246 / 255, 1e-4);
}

TEST(QMColor, ComponentsOfAColourAreReadInSRGB)
{
    // Hue 0 at full saturation and value is pure red. The colour is stored as HSV, so its
    // components must be converted before they are read as red, green and blue.
    const QMColor::RgbComponents fromHsv = QMColor::sRGBComponents(QColor::fromHsv(0, 255, 255));
    EXPECT_NEAR(fromHsv.red, 1.0, 1e-4);
    EXPECT_NEAR(fromHsv.green, 0.0, 1e-4);
    const QMColor::RgbComponents plain = QMColor::sRGBComponents(QColor(62, 134, 192));
    EXPECT_NEAR(plain.blue, 192 / 255.0, 1e-4);
}

TEST(QMColor, WorkerTintDependsOnTheFirstTwoBytes)
{
    // The index is (first byte × 31 + second byte) mod 8. For 01 02 that is 33 mod 8 = 1, and for
    // 01 03 below it is 34 mod 8 = 2.
    const QUuid first = QUuid::fromRfc4122(QByteArray::fromHex("0102aaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
    // The same first two bytes with a different rest must give the same tint.
    const QUuid sameStart = QUuid::fromRfc4122(QByteArray::fromHex("0102bbbbbbbbbbbbbbbbbbbbbbbbbbbb"));
    const QUuid other = QUuid::fromRfc4122(QByteArray::fromHex("0103aaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
    EXPECT_EQ(&QMColor::workerTint(first), &QMColor::workerPalette[1]);
    // The same address, so the function returns a reference into workerPalette and not a fresh
    // token.
    EXPECT_EQ(&QMColor::workerTint(sameStart), &QMColor::workerTint(first));
    EXPECT_EQ(&QMColor::workerTint(other), &QMColor::workerPalette[2]);
    // (255 × 31 + 255) mod 8 = 0
    EXPECT_EQ(&QMColor::workerTint(QUuid::fromRfc4122(QByteArray(16, '\xff'))), &QMColor::workerPalette[0]);
}

TEST(QMColor, StatesAndRisksMapToTheirTokens)
{
    // The expected tokens are held as pointers because equal values would hide a mix-up: positive
    // and riskSafe look the same but are different objects. Several states may share one token, as
    // working and deploying do.
    const std::vector<std::pair<WorkerStatus, const QMColorToken*>> states = {
        {WorkerStatus::idle, &QMColor::mutedFaint},       {WorkerStatus::working, &QMColor::positive},
        {WorkerStatus::searching, &QMColor::info},        {WorkerStatus::deploying, &QMColor::positive},
        {WorkerStatus::reviewing, &QMColor::review},      {WorkerStatus::waitingApproval, &QMColor::caution},
        {WorkerStatus::waitingClarification, &QMColor::caution}, {WorkerStatus::paused, &QMColor::muted},
        {WorkerStatus::offline, &QMColor::idle},          {WorkerStatus::error, &QMColor::negative},
    };
    // A new status fails here until it is given a row, so no state goes without a checked colour.
    ASSERT_EQ(states.size(), static_cast<std::size_t>(allCases<WorkerStatus>().size()));
    for (const auto& [state, token] : states) {
        SCOPED_TRACE(rawValue(state).toStdString());
        EXPECT_EQ(&QMColor::status(state), token);
    }
    EXPECT_EQ(&QMColor::risk(RiskLevel::safe), &QMColor::riskSafe);
    EXPECT_EQ(&QMColor::risk(RiskLevel::caution), &QMColor::riskCaution);
    // The critical risk uses the general critical token, while safe and caution have risk tokens
    // of their own.
    EXPECT_EQ(&QMColor::risk(RiskLevel::critical), &QMColor::critical);
}

} // namespace
} // namespace quillmar::ui::tests
