/*
 * Checks how a pack and a runtime are chosen for a solution. A pack qualifies when it covers the
 * solution's runtime requirements, and ties are settled by the number of its capabilities, then by
 * id, then by place in the list. The chosen pack in turn asks capabilities of the agent, which its
 * own and its shimmed ones may meet; without a pack nothing is asked. The automatic runtime builds
 * on both steps, so a change to the choice of pack can also change the runtime. Most tests run
 * tables of named cases, and the name is printed on failure.
 */
#include "models/Solutions/SolutionResolver.h"

#include "models/Solutions/AgentCapabilityCatalog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// By default the pack asks nothing of the agent, so a test about choosing packs is not disturbed
// by compatibility. The version only serves to tell apart packs with the same id.
RuntimePack offeredPack(const QString& id, const QStringList& capabilities, const QStringList& agentRequires = {},
                        const QString& version = u"1.0.0"_qs)
{
    RuntimePack pack;
    pack.id = id;
    pack.version = version;
    pack.image = u"quillmar/agent:"_qs + id;
    pack.capabilities = capabilities;
    pack.agentRequires = agentRequires;
    return pack;
}

// Takes an optional so that a test can tell absent requirements from an empty list.
Solution requiring(std::optional<QStringList> requirements)
{
    Solution solution;
    solution.id = u"bookkeeping"_qs;
    solution.name = u"Bookkeeping"_qs;
    solution.machineRequirements = std::move(requirements);
    return solution;
}

// The version is part of the text because some cases offer two packs with one id, where the id
// alone would not show which was taken.
QString pickedID(const Solution& solution, const QList<RuntimePack>& packs)
{
    const auto pack = SolutionResolver::pickPack(solution, packs);
    return pack ? pack->id + u'@' + pack->version : u"none"_qs;
}

// The lookup result is dereferenced unchecked, so only runtimes that the catalog knows may be
// passed.
AgentCapabilityProfile builtInProfile(QStringView runtime)
{
    return *AgentCapabilityCatalog::profile(runtime);
}

} // namespace

TEST(SolutionResolver, NoRuntimeRequirementsPickTheGeneralPack)
{
    const RuntimePack general = offeredPack(u"quillmar.general"_qs, {});
    const RuntimePack generalTwo = offeredPack(u"quillmar.general"_qs, {u"pdf"_qs}, {}, u"2.0.0"_qs);
    const RuntimePack docs = offeredPack(u"quillmar.docs"_qs, {u"pdf"_qs});
    // One of these carries a part after "#" and one does not; both are set aside by their prefix
    // and count as no runtime requirement.
    const QStringList captureOnly{u"quillmar.capture.glasses#photo+stream"_qs, u"quillmar.capture.browser"_qs};

    // The docs pack stands first in each case that has packs, so choosing by position would give
    // the wrong answer. Among two general packs the first is taken whatever its version, as the
    // case with 2.0.0 ahead of 1.0.0 shows.
    const struct {
        const char* name;
        std::optional<QStringList> requirements;
        QList<RuntimePack> packs;
        const char* picked;
    } cases[] = {
        {"absent requires", std::nullopt, {docs, general}, "quillmar.general@1.0.0"},
        {"empty requires", QStringList{}, {docs, general}, "quillmar.general@1.0.0"},
        {"capture only", captureOnly, {docs, general}, "quillmar.general@1.0.0"},
        {"first general wins", captureOnly, {docs, generalTwo, general}, "quillmar.general@2.0.0"},
        {"no general pack", captureOnly, {docs}, "none"},
        {"no packs", captureOnly, {}, "none"},
        // The capture prefix is exact: other letter case is a runtime requirement.
        {"capture prefix letter case", QStringList{u"Quillmar.Capture.glasses"_qs}, {docs, general}, "none"},
    };
    for (const auto& c : cases) {
        const Solution solution = requiring(c.requirements);
        EXPECT_EQ(pickedID(solution, c.packs), QString::fromUtf8(c.picked)) << c.name;
        const SolutionResolution resolution =
            SolutionResolver::resolve(solution, c.packs, builtInProfile(u"claude-code"));
        // An absent list differs from the one in the letter case row too, so only that row may
        // report something missing. In the rows without a general pack nothing is missing either,
        // although no pack is found.
        EXPECT_EQ(resolution.missingPackCapabilities.isEmpty(), c.requirements != QStringList{u"Quillmar.Capture.glasses"_qs})
            << c.name;
        // None of these packs asks anything of the agent, so this holds with and without a pack.
        EXPECT_TRUE(resolution.agentCompatible) << c.name;
    }
}

TEST(SolutionResolver, TightestCoveringPackThenFirstID)
{
    const Solution two = requiring(QStringList{u"pdf"_qs, u"ocr"_qs});
    const RuntimePack wide = offeredPack(u"p1"_qs, {u"pdf"_qs, u"ocr"_qs, u"rag"_qs});
    // Lists the same two capabilities in the other order, as covering does not depend on order.
    const RuntimePack exact = offeredPack(u"p2"_qs, {u"ocr"_qs, u"pdf"_qs});
    const RuntimePack zulu = offeredPack(u"zulu"_qs, {u"pdf"_qs, u"ocr"_qs, u"rag"_qs});
    const RuntimePack mike = offeredPack(u"mike"_qs, {u"pdf"_qs, u"ocr"_qs, u"tables"_qs});
    // Its id sorts before the others, so it would win a tie if a pack that covers only a part were
    // let in.
    const RuntimePack partial = offeredPack(u"a"_qs, {u"pdf"_qs});
    // U+FF21 sorts before U+1F600 by scalar value, after it by UTF-16 unit.
    const RuntimePack fullWidth = offeredPack(QString::fromUtf8("\uff21"), {u"pdf"_qs, u"ocr"_qs});
    // In UTF-16 this id begins with the surrogate U+D83D, which is below U+FF21, so plain QString
    // order would pick this pack instead of the full-width one.
    const RuntimePack astral = offeredPack(QString::fromUcs4(U"\U0001F600"), {u"pdf"_qs, u"ocr"_qs});
    // Equal in id and size to the exact pack; the higher version gives it no advantage over the
    // one listed first.
    const RuntimePack sameIDLater = offeredPack(u"p2"_qs, {u"pdf"_qs, u"ocr"_qs}, {}, u"9.9.9"_qs);

    const struct {
        const char* name;
        QList<RuntimePack> packs;
        QString picked;
    } cases[] = {
        {"fewer capabilities", {wide, exact}, u"p2@1.0.0"_qs},
        {"fewer capabilities, listed first", {exact, wide}, u"p2@1.0.0"_qs},
        {"equal size, first id", {zulu, mike}, u"mike@1.0.0"_qs},
        {"equal size, first id, other order", {mike, zulu}, u"mike@1.0.0"_qs},
        {"partial packs are no candidates", {partial, zulu}, u"zulu@1.0.0"_qs},
        {"ids by scalar value", {astral, fullWidth}, QString::fromUtf8("\uff21@1.0.0")},
        {"an equal id keeps the first", {exact, sameIDLater}, u"p2@1.0.0"_qs},
        {"nothing covers", {partial}, u"none"_qs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pickedID(two, c.packs), c.picked) << c.name;
}

TEST(SolutionResolver, DuplicatedCapabilitiesCoverOnceAndCountTwice)
{
    // Four packs with one or two entries, whose ids sort x, y, z, zz, so that size and id can be
    // set against each other.
    const RuntimePack doubled = offeredPack(u"x"_qs, {u"pdf"_qs, u"pdf"_qs});
    const RuntimePack pair = offeredPack(u"y"_qs, {u"pdf"_qs, u"ocr"_qs});
    const RuntimePack doubledLate = offeredPack(u"z"_qs, {u"pdf"_qs, u"pdf"_qs});
    const RuntimePack single = offeredPack(u"zz"_qs, {u"pdf"_qs});

    // Both packs have two entries and cover "pdf", so the tie goes to the lower id, x before y.
    EXPECT_EQ(pickedID(requiring(QStringList{u"pdf"_qs}), {doubled, pair}), u"x@1.0.0"_qs);
    // Counted as two entries, the doubled list ties with the pair and loses on its id.
    EXPECT_EQ(pickedID(requiring(QStringList{u"pdf"_qs}), {doubledLate, pair}), u"y@1.0.0"_qs);
    // Size comes before id: one entry beats two although "zz" sorts after "z".
    EXPECT_EQ(pickedID(requiring(QStringList{u"pdf"_qs}), {doubledLate, single}), u"zz@1.0.0"_qs);
    // Two entries are still one distinct capability, so "ocr" stays uncovered.
    EXPECT_EQ(pickedID(requiring(QStringList{u"pdf"_qs, u"ocr"_qs}), {doubled}), u"none"_qs);
    // A requirement listed twice is still one capability to contain.
    EXPECT_EQ(pickedID(requiring(QStringList{u"pdf"_qs, u"pdf"_qs}), {single}), u"zz@1.0.0"_qs);
}

TEST(SolutionResolver, WithoutACoveringPackTheClosestOneNamesWhatIsMissing)
{
    // Without the capture entry this leaves c, a, c, b: four entries but three distinct
    // capabilities. Closeness counts the distinct ones, while the report of what is missing keeps
    // order and repeats.
    const Solution solution = requiring(QStringList{u"c"_qs, u"a"_qs, u"quillmar.capture.glasses"_qs, u"c"_qs, u"b"_qs});
    const RuntimePack one = offeredPack(u"one"_qs, {u"a"_qs}, {u"shell"_qs});
    // Meets a and b, two of the three, where the pack above meets only a. What is missing is then
    // c, reported twice because it was asked twice.
    const RuntimePack twoWide = offeredPack(u"two-wide"_qs, {u"a"_qs, u"b"_qs, u"x"_qs, u"y"_qs});
    // Also meets two of the three, but with three entries against four, the repeated a included.
    const RuntimePack twoTight = offeredPack(u"two-tight"_qs, {u"b"_qs, u"a"_qs, u"a"_qs});
    // Ties with the pack above at two met and three entries, and "two-first" sorts before
    // "two-tight". It has c and b, so only a is missing; the other pack would have given c twice.
    const RuntimePack twoTightFirst = offeredPack(u"two-first"_qs, {u"c"_qs, u"b"_qs, u"z"_qs});

    const struct {
        const char* name;
        QList<RuntimePack> packs;
        QStringList missing;
    } cases[] = {
        {"more distinct requirements", {one, twoWide}, {u"c"_qs, u"c"_qs}},
        {"then fewer entries", {twoWide, twoTight}, {u"c"_qs, u"c"_qs}},
        {"then first id", {twoTight, twoTightFirst}, {u"a"_qs}},
        {"no packs at all", {}, {u"c"_qs, u"a"_qs, u"c"_qs, u"b"_qs}},
    };
    for (const auto& c : cases) {
        const SolutionResolution resolution =
            SolutionResolver::resolve(solution, c.packs, builtInProfile(u"acp"));
        // The closest pack serves only to name what is missing and is not handed back as a choice.
        EXPECT_FALSE(resolution.pack) << c.name;
        EXPECT_EQ(resolution.missingPackCapabilities, c.missing) << c.name;
        EXPECT_TRUE(resolution.agentCompatible) << c.name << ": nothing is asked of the agent";
        EXPECT_TRUE(resolution.missingAgentCapabilities.isEmpty()) << c.name;
        // A compatible agent is not enough to be ready while there is no pack.
        EXPECT_FALSE(resolution.isReady()) << c.name;
        EXPECT_EQ(resolution.runtime, u"acp"_qs);
        // The shimmed list comes from the profile and is reported even when no pack was chosen.
        EXPECT_EQ(resolution.shimmedCapabilities, QStringList{u"structured_output"_qs});
    }
}

TEST(SolutionResolver, AgentCapabilitiesCountWithTheShimmedOnes)
{
    const Solution solution = requiring(QStringList{u"pdf"_qs});
    const RuntimePack needsShell = offeredPack(u"docs"_qs, {u"pdf"_qs}, {u"tool_calling"_qs, u"shell"_qs});
    const RuntimePack needsStructured = offeredPack(u"docs"_qs, {u"pdf"_qs}, {u"structured_output"_qs});

    const SolutionResolution acp = SolutionResolver::resolve(solution, {needsShell}, builtInProfile(u"acp"));
    // The members stand in the order pack, runtime, missing pack capabilities, compatible, missing
    // agent capabilities, shimmed. The pack is kept although the agent cannot drive it: acp has
    // tool_calling and lacks only shell.
    EXPECT_EQ(acp, (SolutionResolution{needsShell, u"acp"_qs, {}, false, {u"shell"_qs}, {u"structured_output"_qs}}));
    EXPECT_FALSE(acp.isReady());

    // Each built-in profile must meet structured output, whether by itself or through its shim.
    for (const AgentCapabilityProfile& profile : AgentCapabilityCatalog::builtIn()) {
        const SolutionResolution resolution = SolutionResolver::resolve(solution, {needsStructured}, profile);
        EXPECT_TRUE(resolution.agentCompatible) << profile.runtime.toStdString();
        EXPECT_TRUE(resolution.isReady()) << profile.runtime.toStdString();
    }

    // Without the shim, structured output is missing; a shimmed shell stands in for a real one.
    AgentCapabilityProfile bare = AgentCapabilityProfile::fallback(u"bare"_qs);
    bare.shimmed = {};
    EXPECT_EQ(SolutionResolver::resolve(solution, {needsStructured}, bare).missingAgentCapabilities,
              QStringList{u"structured_output"_qs});
    AgentCapabilityProfile shimmedShell = bare;
    // Neither list is enough alone: tool_calling comes from the capabilities and shell from the
    // shimmed ones, and the two are counted together.
    shimmedShell.capabilities = {u"tool_calling"_qs};
    shimmedShell.shimmed = {u"shell"_qs, u"vision"_qs};
    const SolutionResolution shimmed = SolutionResolver::resolve(solution, {needsShell}, shimmedShell);
    EXPECT_TRUE(shimmed.agentCompatible);
    EXPECT_EQ(shimmed.shimmedCapabilities, (QStringList{u"shell"_qs, u"vision"_qs})) << "the whole shimmed list";

    // Requirements asked twice are reported twice.
    const RuntimePack askedTwice = offeredPack(u"docs"_qs, {u"pdf"_qs}, {u"shell"_qs, u"gpu"_qs, u"shell"_qs});
    // The unmet "gpu" sits between the two shells, so the result shows that order is kept and
    // repeats are not merged.
    EXPECT_EQ(SolutionResolver::resolve(solution, {askedTwice}, bare).missingAgentCapabilities,
              (QStringList{u"shell"_qs, u"gpu"_qs, u"shell"_qs}));
}

TEST(SolutionResolver, AutomaticRuntime)
{
    const Solution solution = requiring(QStringList{u"pdf"_qs});
    const QList<RuntimePack> packs{offeredPack(u"docs"_qs, {u"pdf"_qs}, {u"tool_calling"_qs, u"shell"_qs})};
    // Bears the preferred runtime's name but cannot run the pack, as it has tool_calling and no
    // shell.
    AgentCapabilityProfile weakClaude = AgentCapabilityProfile::fallback(u"claude-code"_qs);
    weakClaude.capabilities = {u"tool_calling"_qs};
    const AgentCapabilityProfile acp = builtInProfile(u"acp");
    const AgentCapabilityProfile codex = builtInProfile(u"codex");
    const AgentCapabilityProfile gemini = builtInProfile(u"gemini");
    const AgentCapabilityProfile claude = builtInProfile(u"claude-code");

    // The preferred runtime is tried first, then the list in order, and claude-code is the answer
    // when nothing fits, even if no such profile was given. With the weak profile ahead of the
    // full one, only the weak one is tried as preferred; it fails, and gemini is the first in the
    // list that fits.
    const struct {
        const char* name;
        QList<AgentCapabilityProfile> profiles;
        const char* runtime;
    } cases[] = {
        {"no profiles", {}, "claude-code"},
        {"first compatible", {acp, codex, gemini}, "codex"},
        {"claude-code preferred wherever it stands", {codex, acp, claude}, "claude-code"},
        {"only the first claude-code profile is preferred", {weakClaude, gemini, claude}, "gemini"},
        {"none compatible, claude-code absent", {acp}, "claude-code"},
        {"none compatible, claude-code present", {acp, weakClaude}, "claude-code"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SolutionResolver::autoRuntime(solution, packs, c.profiles), QString::fromUtf8(c.runtime)) << c.name;

    // With no pack chosen nothing is asked, so the preferred runtime is compatible.
    EXPECT_EQ(SolutionResolver::autoRuntime(requiring(QStringList{u"gpu"_qs}), packs, {acp, weakClaude}),
              u"claude-code"_qs);
    // The same unmet requirement without a claude-code profile: acp now counts as compatible,
    // though in the table above it failed for want of a shell.
    EXPECT_EQ(SolutionResolver::autoRuntime(requiring(QStringList{u"gpu"_qs}), packs, {acp}), u"acp"_qs);
}

TEST(RuntimeSelection, Equality)
{
    EXPECT_EQ(RuntimeSelection::automatic(), RuntimeSelection::automatic());
    EXPECT_EQ(RuntimeSelection::runtime(u"codex"_qs), RuntimeSelection::runtime(u"codex"_qs));
    // Runtime names are compared exactly, letter case included.
    EXPECT_NE(RuntimeSelection::runtime(u"codex"_qs), RuntimeSelection::runtime(u"Codex"_qs));
    EXPECT_NE(RuntimeSelection::runtime(u"claude-code"_qs), RuntimeSelection::automatic());
    // Whether a selection is automatic is kept apart from the name, so an empty name still counts
    // as a chosen runtime.
    EXPECT_NE(RuntimeSelection::runtime(QString()), RuntimeSelection::automatic());
    EXPECT_TRUE(RuntimeSelection::automatic().isAutomatic());
    EXPECT_EQ(RuntimeSelection::runtime(u"pi"_qs).chosenRuntime(), u"pi"_qs);
}
