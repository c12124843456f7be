/*
 * Lays out the expression values as constant rows and copies them once into an array indexed by
 * the enum value, which table() then hands out by reference. Because each row carries its own id,
 * the order of the rows does not matter, only that each id appears once. lerp() takes any two
 * expressions, from the catalogue or themselves blends, and runs every number through the same
 * linear mix.
 */
#include "QuillmarUI/Character/BotExpression.h"

#include <array>

namespace quillmar::ui::character {

namespace {

using Id = BotExpression::Id;

// Taken from the enum, so adding an identifier without adding a row stops the build at the
// static_assert below. That check compares counts only, not which ids the rows name.
constexpr std::size_t kExpressions = rawValuesOf<Id>().size();

struct Row {
    Id id;
    HeadGaze gaze;
    double split;
    EyeCfg left;
    EyeCfg right;
};

// clang-format off
constexpr Row kRows[] = {
    {Id::neutre,    {28.49, 28.62, -13}, 15.46, {0.186, 0.412, 1, 0},   {0.186, 0.412, 1, 0}},
    {Id::attentif,  {4, 5, -4},          16,    {0.21, 0.44, 1, 0},     {0.21, 0.44, 1, 0}},
    {Id::surpris,   {3, -3, 0},          19,    {0.45, 0.47, 1, 0},     {0.45, 0.47, 1, 0}},
    {Id::excite,    {6, -14, 0},         19.5,  {0.4, 0.56, 1, -10},    {0.4, 0.56, 1, 10}},
    {Id::heureux,   {5, 9, 0},           17,    {0.27, 0.17, 1, 14},    {0.27, 0.17, 1, -14}},
    {Id::hilare,    {4, 14, 0},          18,    {0.34, 0.13, 1, 20},    {0.34, 0.13, 1, -20}},
    {Id::colere,    {3, 7, 0},           17,    {0.34, 0.15, 1, 20},    {0.34, 0.15, 1, -30}},
    {Id::triste,    {3, -13, 0},         16,    {0.22, 0.4, 1, -28},    {0.22, 0.4, 1, 28}},
    {Id::effraye,   {2, -20, 0},         20.5,  {0.4, 0.6, 1, 0},       {0.4, 0.6, 1, 0}},
    {Id::mefiant,   {12, 6, -6},         16,    {0.21, 0.4, 1, 0},      {0.22, 0.15, 1, 0}},
    {Id::confus,    {-14, 3, 8},         16.5,  {0.2, 0.44, 1, -18},    {0.28, 0.17, 1, 14}},
    {Id::curieux,   {16, -9, -15},       16.5,  {0.24, 0.46, 1, -8},    {0.2, 0.38, 1, -8}},
    {Id::fier,      {5, 17, 0},          17,    {0.3, 0.15, 1, 18},     {0.3, 0.15, 1, -18}},
    {Id::timide,    {-19, -14, -7},      14,    {0.17, 0.3, 1, 0},      {0.17, 0.3, 1, 0}},
    {Id::blase,     {-22, 2, 0},         16,    {0.3, 0.12, 1, 0},      {0.3, 0.12, 1, 0}},
    {Id::somnolent, {6, -9, -3},         16,    {0.2, 0.42, 0.42, 0},   {0.2, 0.42, 0.42, 0}},
};
// clang-format on
static_assert(std::size(kRows) == kExpressions);

// Linear and open-ended: mix(16, 20, 0.25) is 17, and p = 1.5 overshoots to 22. Easing or clamping
// p is up to the caller.
double mix(double a, double b, double p)
{
    return a + (b - a) * p;
}

EyeCfg mix(const EyeCfg& a, const EyeCfg& b, double p)
{
    return {mix(a.w, b.w, p), mix(a.h, b.h, p), mix(a.open, b.open, p), mix(a.tilt, b.tilt, p)};
}

} // namespace

const BotExpression& BotExpression::table(Id id)
{
    // A function-local static is initialised once even with concurrent first callers, and the
    // returned references stay valid until program exit.
    static const std::array<BotExpression, kExpressions> catalogue = [] {
        std::array<BotExpression, kExpressions> built{};
        for (const Row& row : kRows)
            built[std::size_t(row.id)] = {row.id, row.gaze, row.split, {row.left, row.right}};
        return built;
    }();
    // A negative enum value turns into a huge unsigned index, so this one comparison catches both
    // ends and falls back to slot 0.
    const auto index = std::size_t(id);
    return index < catalogue.size() ? catalogue[index] : catalogue[0];
}

BotExpression BotExpression::lerp(const BotExpression& a, const BotExpression& b, double p)
{
    // The id is b's even at p = 0, so a blend that has not moved yet still differs from `a` under
    // == when the ids differ. Angles take the straight numeric path: a yaw from 28.49 to -22
    // passes 3.245 halfway.
    return {b.id,
            {mix(a.gaze.yaw, b.gaze.yaw, p), mix(a.gaze.pitch, b.gaze.pitch, p), mix(a.gaze.roll, b.gaze.roll, p)},
            mix(a.split, b.split, p),
            {mix(a.eyes.first, b.eyes.first, p), mix(a.eyes.second, b.eyes.second, p)}};
}

} // namespace quillmar::ui::character
