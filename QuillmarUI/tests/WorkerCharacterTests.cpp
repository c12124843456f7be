// The worker character's rules as tables: the colour of an identifier's bytes, the body of a
// placement, the face and action of each status with and without a status time, the character
// of a worker record, and when a character is shown at all.

#include "QuillmarUI/Workers/WorkerCharacter.h"

#include "PaletteGuard.h"

#include <gtest/gtest.h>

namespace quillmar::ui::tests {
namespace {

using Action = WorkerCharacter::Action;
using ColorId = WorkerCharacter::ColorId;
using ExpressionId = WorkerCharacter::ExpressionId;
using ShapeId = WorkerCharacter::ShapeId;
using StateId = WorkerCharacter::StateId;

// Builds a record from just the fields these tests vary. An id string that does not parse yields a
// null QUuid rather than an error, so a typo in a row would show up as a wrong colour. The default
// id has bytes 1, 2, 5, which is why rows that leave it alone expect ambre.
Worker workerWith(WorkerStatus status, const char* id = "01020500-0000-4000-8000-000000000000",
                  std::optional<StringMap> metadata = std::nullopt, QUuid machine = {})
{
    Worker worker;
    worker.id = WorkerID(QUuid::fromString(QLatin1String(id)));
    // The name holds a right-to-left override (U+202E), and every record built here carries it; no
    // expected character depends on it.
    worker.name = QStringLiteral("Ada \u202Eevil");
    worker.avatarSymbol = QStringLiteral("sparkle");
    worker.status = status;
    worker.metadata = std::move(metadata);
    worker.machineID = machine;
    return worker;
}

TEST(WorkerCharacter, ColourComesFromTheFirstThreeBytes)
{
    // The colour index is byte 2 minus byte 0 minus byte 1, taken modulo 8. The result has to be
    // wrapped into 0–7: the plain C++ remainder of -1 is -1, which would index before the first
    // colour instead of giving 7.
    const struct {
        const char* id;
        ColorId color;
    } rows[] = {
        {"01020500-0000-4000-8000-000000000000", ColorId::ambre},  // 5 - 1 - 2 = 2
        {"ff010000-0000-4000-8000-000000000000", ColorId::rouge},  // (0 - 255 - 1) mod 8 = 0
        {"00000000-0000-0000-0000-000000000000", ColorId::rouge},
        {"00000700-ffff-ffff-ffff-ffffffffffff", ColorId::rose},   // only bytes 0–2 count
        {"0000fe00-0000-4000-8000-000000000000", ColorId::violet}, // 254 mod 8 = 6
        {"01000000-0000-4000-8000-000000000000", ColorId::rose},   // -1 wraps to 7
    };
    for (const auto& row : rows)
        EXPECT_EQ(WorkerCharacter::colorFor(QUuid::fromString(QLatin1String(row.id))), row.color) << row.id;
}

TEST(WorkerCharacter, StatusRules)
{
    // A fixed instant passed in by hand, so ages such as 120 and 120.5 seconds do not depend on
    // when the test runs.
    const Date now = Date::fromUnixSeconds(1'000'000);
    const auto ago = [&](double seconds) { return std::optional<Date>(now.addingSeconds(-seconds)); };
    // Rows come in pairs around a limit that is itself still inside: idle is heureux with a jump
    // at 120 s but neutre and quiet at 120.5 s, and both waiting statuses turn to colere after 300
    // s. Without a time nothing counts as recent or overdue, so idle is timide and waiting for
    // approval stays surpris. Passing 300 s changes the face but leaves the action as it was.
    const struct {
        WorkerStatus status;
        std::optional<Date> since;
        ExpressionId expression;
        Action action;
    } rows[] = {
        {WorkerStatus::idle, std::nullopt, ExpressionId::timide, {StateId::idle, std::nullopt}},
        {WorkerStatus::idle, ago(120), ExpressionId::heureux, {StateId::jump, StateId::idle}},
        {WorkerStatus::idle, ago(120.5), ExpressionId::neutre, {StateId::idle, std::nullopt}},
        {WorkerStatus::working, ago(1000), ExpressionId::attentif, {StateId::thinking, std::nullopt}},
        {WorkerStatus::searching, std::nullopt, ExpressionId::curieux, {StateId::orbit, std::nullopt}},
        {WorkerStatus::deploying, std::nullopt, ExpressionId::attentif, {StateId::play, StateId::idle}},
        {WorkerStatus::reviewing, std::nullopt, ExpressionId::mefiant, {StateId::idle, std::nullopt}},
        {WorkerStatus::waitingApproval, std::nullopt, ExpressionId::surpris, {StateId::alert, StateId::wide}},
        {WorkerStatus::waitingApproval, ago(300), ExpressionId::surpris, {StateId::alert, StateId::wide}},
        {WorkerStatus::waitingApproval, ago(300.5), ExpressionId::colere, {StateId::alert, StateId::wide}},
        {WorkerStatus::waitingClarification, ago(300), ExpressionId::confus, {StateId::notify, std::nullopt}},
        {WorkerStatus::waitingClarification, ago(300.5), ExpressionId::colere, {StateId::notify, std::nullopt}},
        {WorkerStatus::paused, std::nullopt, ExpressionId::blase, {StateId::idle, std::nullopt}},
        {WorkerStatus::offline, std::nullopt, ExpressionId::somnolent, {StateId::idle, std::nullopt}},
        {WorkerStatus::error, ago(5), ExpressionId::effraye, {StateId::burst, StateId::exclaim}},
    };
    for (const auto& row : rows) {
        // Used in the failure message only; -1 marks a row without a status time.
        const double seconds = row.since ? now.secondsSince(*row.since) : -1;
        EXPECT_EQ(WorkerCharacter::expressionFor(row.status, row.since, now), row.expression)
            << int(row.status) << " " << seconds;
        EXPECT_EQ(WorkerCharacter::actionFor(row.status, row.since, now), row.action)
            << int(row.status) << " " << seconds;
    }
    // The still state is not simply the second state: burst with exclaim rests on exclaim, while
    // alert with wide rests on idle.
    EXPECT_EQ((Action{StateId::burst, StateId::exclaim}).stillState(), StateId::exclaim);
    EXPECT_EQ((Action{StateId::alert, StateId::wide}).stillState(), StateId::idle);
    // Equality has to look at the second state too, otherwise the action checks in the table would
    // pass on the first state alone.
    EXPECT_NE((Action{StateId::alert, StateId::wide}), (Action{StateId::alert, std::nullopt}));
}

TEST(WorkerCharacter, FromAWorkerRecord)
{
    const QUuid supervisor = QUuid::fromString(QLatin1String("5e000000-0000-4000-8000-00000000000a"));
    WorkerPlacementFacts facts;
    // The same facts serve every row. Rows that give no machine have a null machineID, which is
    // not in this set, so the supervisor rule touches just the last two.
    facts.supervisorMachineIDs.insert(supervisor);
    const auto backend = [](const char* value) { return StringMap{{QStringLiteral("backend"), QLatin1String(value)}}; };

    // The shape comes from where the worker runs and the colour from its id, while face and action
    // follow the status. The padded " remote:cloud " still gives nuage, so the backend value is
    // matched without its outer spaces. The adopted row differs from the one before it by its
    // metadata alone and goes back from goutte to squircle: adoption outranks the supervisor's
    // machine.
    const struct {
        const char* what;
        Worker worker;
        WorkerCharacter character;
    } rows[] = {
        {"idle here", workerWith(WorkerStatus::idle),
         {ShapeId::squircle, ColorId::ambre, ExpressionId::timide, {StateId::idle, std::nullopt}, false}},
        {"offline in the cloud", workerWith(WorkerStatus::offline, "ff010000-0000-4000-8000-000000000000",
                                            backend(" remote:cloud ")),
         {ShapeId::nuage, ColorId::rouge, ExpressionId::somnolent, {StateId::idle, std::nullopt}, true}},
        {"error in a sandbox", workerWith(WorkerStatus::error, "00000000-0000-0000-0000-000000000000",
                                          backend("docker:local")),
         {ShapeId::galet, ColorId::rouge, ExpressionId::effraye, {StateId::burst, StateId::exclaim}, false}},
        {"on a runtime host",
         workerWith(WorkerStatus::working, "01020500-0000-4000-8000-000000000000",
                    StringMap{{QStringLiteral("runtimeHostID"), QStringLiteral("host-1")}}),
         {ShapeId::nuage, ColorId::ambre, ExpressionId::attentif, {StateId::thinking, std::nullopt}, false}},
        {"on a supervisor's machine",
         workerWith(WorkerStatus::waitingApproval, "01020500-0000-4000-8000-000000000000", std::nullopt, supervisor),
         {ShapeId::goutte, ColorId::ambre, ExpressionId::surpris, {StateId::alert, StateId::wide}, false}},
        {"adopted on a supervisor's machine",
         workerWith(WorkerStatus::waitingApproval, "01020500-0000-4000-8000-000000000000",
                    StringMap{{QStringLiteral("adopted"), QStringLiteral("true")}}, supervisor),
         {ShapeId::squircle, ColorId::ambre, ExpressionId::surpris, {StateId::alert, StateId::wide}, false}},
    };
    // Idle gives timide here, the face StatusRules expects when there is no status time.
    for (const auto& row : rows)
        EXPECT_EQ(WorkerCharacter::init(row.worker, facts), row.character) << row.what;

    // A copy that differs in one flag must compare unequal; if equality skipped isDrained, a
    // change of that flag could not be noticed by comparing characters.
    WorkerCharacter drained = rows[0].character;
    drained.isDrained = true;
    EXPECT_NE(drained, rows[0].character);
}

TEST(WorkerCharacter, ShownForTheGenericSymbolsUnderAuraOnly)
{
    Worker worker = workerWith(WorkerStatus::working);
    // One worker is reused and just its symbol replaced, so the outcome can depend on nothing
    // else.
    for (const char* symbol : {"person.crop.circle", "sparkle", "shippingbox"}) {
        worker.avatarSymbol = QLatin1String(symbol);
        EXPECT_TRUE(WorkerCharacter::usesCharacter(worker)) << symbol;
    }
    // The match is exact: a capital letter or a trailing space already makes it a symbol of its
    // own, and an empty symbol does not count as generic.
    for (const char* symbol : {"cpu", "", "Sparkle", "sparkle "}) {
        worker.avatarSymbol = QLatin1String(symbol);
        EXPECT_FALSE(WorkerCharacter::usesCharacter(worker)) << symbol;
    }
    {
        // The guard sits in its own block so that it is gone before the loop below puts the next
        // palette in force.
        PaletteGuard guard(QMPalette::standard, false);
        EXPECT_FALSE(WorkerCharacter::isEnabled());
    }
    // Both aura palettes are tried with the dark flag set, so plain aura must enable the character
    // even then.
    for (const QMPalette palette : {QMPalette::aura, QMPalette::auraDark}) {
        PaletteGuard guard(palette, true);
        EXPECT_TRUE(WorkerCharacter::isEnabled());
    }
}

} // namespace
} // namespace quillmar::ui::tests
