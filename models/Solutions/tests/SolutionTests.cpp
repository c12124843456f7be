/*
 * Decodes small JSON texts and hand-built records and checks what comes out: defaults, the keys
 * written back, equality, errors and the answers of the query methods. The helpers build the
 * input, and the tests mostly compare whole values, so a field lost or altered on the way breaks
 * the comparison. Where a test loops over a table, it streams the row's key or label into the
 * failure, since the failing row would otherwise be unknown. The tests share no state and can run
 * in any order.
 */
#include "models/Solutions/Solution.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

Solution solutionFrom(const QByteArray& json)
{
    return decodeJson<Solution>(json);
}

// Adds one member to an object text by cutting off its last byte and closing it again. The object
// must end in "}" and already hold a member, because a comma always goes in front. The value is
// raw JSON, so a string needs its own quotes: {"id":"s"} with "featured" and "null" becomes
// {"id":"s","featured":null}.
QByteArray withMember(const char* object, const char* key, const char* value)
{
    QByteArray json(object);
    json.chop(1);
    return json + ",\"" + key + "\":" + value + '}';
}

// The name is the id in capitals, so a mix-up of the two would show. Fields not set here keep
// their defaults; StreamFacet relies on captureRequirement staying absent.
SolutionJob jobWithID(const QString& id)
{
    SolutionJob job;
    job.id = id;
    job.name = id.toUpper();
    job.recipeID = u"general"_qs;
    return job;
}

// Jobs keep the order of jobIDs, and a repeated id gives two jobs, which CaptureBindings needs.
// The solution's id is what stands before the slash in a route target such as "s/a".
Solution solutionWithJobs(const QString& id, const QStringList& jobIDs)
{
    Solution solution;
    solution.id = id;
    solution.name = id;
    for (const QString& jobID : jobIDs)
        solution.jobs.append(jobWithID(jobID));
    return solution;
}

// Targets have the form "solution/job". The two absent arguments are the ones CaptureBindings
// fills with "h.com" and "/x/" for its site route.
CaptureRoute route(const QString& id, const QString& job, const QStringList& also = {})
{
    return CaptureRoute(id, std::nullopt, std::nullopt, job, also);
}

// Gives one text per binding, in list order, so a plain list comparison checks pairing, order and
// duplicates together.
QStringList bindingPairs(const QList<SolutionCaptureBinding>& bindings)
{
    QStringList out;
    for (const SolutionCaptureBinding& binding : bindings)
        out.append(binding.route.id + u" -> " + binding.job.id);
    return out;
}

} // namespace

TEST(SolutionRecords, MinimalSolutionTakesTheDefaultsAndWritesThemBack)
{
    // "extra" is a key the record does not know: reading has to pass over it, and the exact key
    // list below shows that it is not written back.
    const Solution solution = solutionFrom(R"({"id":"s","name":"S","extra":{"x":1}})");
    EXPECT_EQ(solution.tagline, u""_qs);
    EXPECT_EQ(solution.blurb, u""_qs);
    EXPECT_EQ(solution.symbol, u"square.grid.2x2"_qs);
    EXPECT_FALSE(solution.featured);
    EXPECT_TRUE(solution.industries.isEmpty() && solution.operations.isEmpty() && solution.capabilities.isEmpty() &&
                solution.requirements.isEmpty() && solution.jobs.isEmpty() && solution.connectorIDs.isEmpty() &&
                solution.skillIDs.isEmpty() && solution.mcpServerIDs.isEmpty());
    EXPECT_FALSE(solution.machineRequirements || solution.accent || solution.bot || solution.recommendedFor);
    EXPECT_FALSE(solution.firstJob());

    const QJsonObject written = toJson(solution).toObject();
    // QJsonObject returns its keys sorted, hence the alphabetical list. Defaulted fields are
    // written even when empty, while absent optionals leave no key: the 18 keys of a full solution
    // less "requires", "accent", "bot" and "recommendedFor" make these 14.
    EXPECT_EQ(written.keys(),
              (QStringList{u"blurb"_qs, u"capabilities"_qs, u"connectorIDs"_qs, u"featured"_qs, u"id"_qs,
                           u"industries"_qs, u"jobs"_qs, u"mcpServerIDs"_qs, u"name"_qs, u"operations"_qs,
                           u"requirements"_qs, u"skillIDs"_qs, u"symbol"_qs, u"tagline"_qs}));
    EXPECT_EQ(written.value(u"symbol"), QJsonValue(u"square.grid.2x2"_qs));
    EXPECT_EQ(written.value(u"jobs"), QJsonValue(QJsonArray{}));
    EXPECT_EQ(fromJson<Solution>(written), solution);

    // Null counts as missing for every optional or defaulted key.
    const char* keys[] = {"tagline", "blurb", "symbol", "accent", "featured", "industries", "operations",
                          "capabilities", "requirements", "requires", "jobs", "connectorIDs", "skillIDs",
                          "mcpServerIDs", "bot", "recommendedFor"};
    // "id" and "name" are not in the list because they are required: a null there is an error, not
    // a default.
    for (const char* key : keys)
        EXPECT_EQ(solutionFrom(withMember(R"({"id":"s","name":"S"})", key, "null")), solution) << key;
}

TEST(SolutionRecords, MinimalJobAndStyleTakeTheDefaults)
{
    const SolutionJob job = decodeJson<SolutionJob>(R"({"id":"j","name":"J","recipeID":"general"})");
    EXPECT_EQ(job.symbol, u"bolt"_qs);
    EXPECT_FALSE(job.needsRepo);
    EXPECT_TRUE(job.connectorIDs.isEmpty() && job.capabilities.isEmpty());
    EXPECT_FALSE(job.prompt || job.schemaID || job.contractID || job.captureRequirement || job.visionModelID ||
                 job.saysLike);
    // Seven of a job's 13 keys. The six optionals checked above are left out, not written as null.
    EXPECT_EQ(toJson(job).toObject().keys(),
              (QStringList{u"capabilities"_qs, u"connectorIDs"_qs, u"id"_qs, u"name"_qs, u"needsRepo"_qs,
                           u"recipeID"_qs, u"symbol"_qs}));

    const BotStyle style = decodeJson<BotStyle>(R"({"id":"st","name":"Plain"})");
    // A missing prompt becomes an empty string and is still written, whereas the three absent
    // optionals disappear from the JSON.
    EXPECT_EQ(style, BotStyle(u"st"_qs, u"Plain"_qs, std::nullopt, std::nullopt, std::nullopt, {}));
    EXPECT_EQ(toJson(style).toObject().keys(), (QStringList{u"id"_qs, u"name"_qs, u"prompt"_qs}));

    Solution::BotProfile empty = decodeJson<Solution::BotProfile>("{}");
    EXPECT_EQ(empty, Solution::BotProfile{});
    EXPECT_TRUE(toJson(empty).toObject().isEmpty());
}

TEST(SolutionRecords, FullSolutionRoundTrips)
{
    // Each field gets a value, and needsRepo is set against its default, so a field lost in the
    // round trip cannot be hidden by its default coming back.
    const SolutionJob job(u"j"_qs, u"J"_qs, u"star"_qs, u"general"_qs, u"Do it."_qs, true, {u"gmail"_qs},
                          u"invoice@1"_qs, u"disk-report@1"_qs, {u"Fast"_qs}, u"quillmar.capture.glasses#photo"_qs,
                          u"vision-1"_qs, QStringList{u"disk"_qs});
    Solution::BotProfile bot;
    bot.color = u"gris"_qs;
    bot.agent = u"claude"_qs;
    bot.helpsWith = u"Helps."_qs;
    bot.styles = QList<BotStyle>{BotStyle(u"a"_qs, u"A"_qs, u"G"_qs, u"sym"_qs, u"b"_qs, u"p"_qs)};
    const Solution solution(u"s"_qs, u"S"_qs, u"t"_qs, u"b"_qs, u"sym"_qs, u"#22C55E"_qs, true, {u"finance"_qs},
                            {u"code"_qs}, {u"Cap"_qs}, {u"Mac"_qs}, QStringList{u"pdf"_qs}, {job}, {u"c"_qs},
                            {u"k"_qs}, {u"m"_qs}, bot, QStringList{u"mac-health"_qs});

    const QJsonObject written = toJson(solution).toObject();
    EXPECT_EQ(written.size(), 18);
    EXPECT_EQ(written.value(u"requires"), QJsonValue(QJsonArray{u"pdf"_qs}));
    EXPECT_EQ(written.value(u"jobs").toArray().at(0).toObject().size(), 13);
    EXPECT_EQ(written.value(u"bot").toObject().size(), 4);
    EXPECT_EQ(fromJson<Solution>(written), solution);
    EXPECT_EQ(solution.firstJob(), job);

    // Equality and hashing reach into nested records and lists.
    Solution changed = solution;
    // Only the copy changes here, so the original remains the reference for both comparisons. The
    // edit sits in an optional list inside a job inside the job list.
    changed.jobs[0].saysLike->append(u"space"_qs);
    EXPECT_NE(changed, solution);
    EXPECT_NE(qHash(changed), qHash(solution));
    // Starting again from the original makes the style's prompt the only difference, so the
    // earlier edit cannot be what makes the values unequal.
    changed = solution;
    (*changed.bot->styles)[0].prompt = u"q"_qs;
    EXPECT_NE(changed, solution);
    EXPECT_NE(qHash(changed), qHash(solution));
}

TEST(SolutionRecords, ABadValueFailsTheWholeRecord)
{
    // The base decodes on its own, so an error has to come from the member a case adds.
    const char* base = R"({"id":"s","name":"S"})";
    struct Case {
        const char* key;
        const char* value;
    };
    // The "id" row puts a second id after the good one and would not throw if the first one
    // counted. The nested rows show that a bad job or style is not dropped from its list: the
    // error reaches the caller of the outer decode.
    const Case cases[] = {
        {"id", "1"},
        {"symbol", "[]"},
        {"featured", "\"yes\""},
        {"industries", "\"software\""},
        {"operations", "[\"code\",2]"},
        {"requires", "[null]"},
        {"accent", "34"},
        {"jobs", "{}"},
        {"jobs", R"([{"id":"j","name":"J"}])"},
        {"jobs", R"([{"id":"j","name":"J","recipeID":"general","needsRepo":"no"}])"},
        {"jobs", R"([{"id":"j","name":"J","recipeID":"general","saysLike":"disk"}])"},
        {"bot", "true"},
        {"bot", R"({"styles":[{"id":"a"}]})"},
        {"bot", R"({"color":1})"},
        {"recommendedFor", "{}"},
    };
    for (const Case& c : cases)
        EXPECT_THROW((void)solutionFrom(withMember(base, c.key, c.value)), DecodingError) << c.key << " " << c.value;
    EXPECT_THROW((void)solutionFrom(R"({"id":"s"})"), DecodingError);
    EXPECT_THROW((void)solutionFrom(R"({"name":"S"})"), DecodingError);
    EXPECT_THROW((void)solutionFrom(R"({"id":"s","name":null})"), DecodingError);
    EXPECT_THROW((void)decodeJson<BotStyle>(R"({"id":"a","name":"A","prompt":null,"group":2})"), DecodingError);
}

TEST(SolutionRecords, RequirementsSplitByTheCapturePrefix)
{
    // Counts "quillmar.capture." with its final dot: 8 + 1 + 7 + 1. The dot is why
    // "quillmar.capture" below is a runtime requirement and "quillmar.capture." a capture one.
    EXPECT_EQ(Solution::captureRequirementPrefix.size(), 17);

    struct Case {
        // The underscore is needed because "requires" is a C++20 keyword. A null pointer means the
        // key is left out of the JSON.
        const char* requires_;
        QStringList runtime;
        QStringList capture;
        bool writesKey;
    };
    // Both halves keep the list's order and repeats, and the prefix is matched by exact case, so
    // "Quillmar.Capture.glasses" counts as runtime.
    const Case cases[] = {
        {nullptr, {}, {}, false},
        {"[]", {}, {}, true},
        {R"(["pdf","quillmar.capture.glasses","ocr"])", {u"pdf"_qs, u"ocr"_qs}, {u"quillmar.capture.glasses"_qs}, true},
        {R"(["Quillmar.Capture.glasses","pdf","pdf"])", {u"Quillmar.Capture.glasses"_qs, u"pdf"_qs, u"pdf"_qs}, {}, true},
        {R"(["quillmar.capture.","quillmar.capture.x","quillmar.capture"])",
         {u"quillmar.capture"_qs},
         {u"quillmar.capture."_qs, u"quillmar.capture.x"_qs},
         true},
    };
    for (const Case& c : cases) {
        const char* base = R"({"id":"s","name":"S"})";
        const Solution solution = solutionFrom(c.requires_ ? withMember(base, "requires", c.requires_) : QByteArray(base));
        const char* label = c.requires_ ? c.requires_ : "missing";
        EXPECT_EQ(solution.runtimeRequirements(), c.runtime) << label;
        EXPECT_EQ(solution.captureRequirements(), c.capture) << label;
        EXPECT_EQ(solution.needsCapture(), !c.capture.isEmpty()) << label;
        // A missing list and an empty one behave alike in the three checks above but stay distinct
        // in the JSON: "[]" is written back, a missing key is not.
        EXPECT_EQ(toJson(solution).toObject().contains(u"requires"), c.writesKey) << label;
    }
}

TEST(SolutionRecords, CaptureNeedsAndOperationMatches)
{
    Solution plain = solutionWithJobs(u"s"_qs, {u"a"_qs, u"b"_qs});
    plain.operations = {u"code"_qs};
    EXPECT_FALSE(plain.needsCapture());

    Solution jobCapture = plain;
    // An empty string is still a present value, so this job counts as needing capture: presence
    // decides, not content.
    jobCapture.jobs[1].captureRequirement = QString();
    EXPECT_TRUE(jobCapture.needsCapture());

    Solution listsBoth = plain;
    listsBoth.operations = {u"browser"_qs, u"glasses"_qs};

    const QList<CaptureRoute> none;
    // Binds to the second job of each solution here, as all of them have the id "s" and a job "b".
    const QList<CaptureRoute> toJobB{route(u"r"_qs, u"s/b"_qs)};

    struct Case {
        const char* label;
        const Solution* solution;
        const char16_t* operation;
        const QList<CaptureRoute>* routes;
        bool matches;
    };
    // A listed operation matches without further conditions. Otherwise "glasses" needs a capture
    // requirement and "browser" needs a route bound to one of the jobs; neither condition helps
    // the other operation, and no other operation gains from a route.
    const Case cases[] = {
        {"listed", &plain, u"code", &none, true},
        {"not listed", &plain, u"documents", &toJobB, false},
        {"ids are exact", &plain, u"Code", &none, false},
        {"no capture, no glasses", &plain, u"glasses", &toJobB, false},
        {"job capture gives glasses", &jobCapture, u"glasses", &none, true},
        {"a route gives browser", &plain, u"browser", &toJobB, true},
        {"no route, no browser", &plain, u"browser", &none, false},
        {"listed browser needs no route", &listsBoth, u"browser", &none, true},
        {"listed glasses needs no capture", &listsBoth, u"glasses", &none, true},
        {"capture does not give browser", &jobCapture, u"browser", &none, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.solution->matches(QStringView(c.operation), *c.routes), c.matches) << c.label;
}

TEST(SolutionRecords, CaptureBindings)
{
    // The job id "c/d" holds a slash itself, to show that a target is split only at the first
    // slash after the solution's id.
    const Solution solution = solutionWithJobs(u"s"_qs, {u"a"_qs, u"b"_qs, u"c/d"_qs});

    struct Case {
        const char* label;
        QList<CaptureRoute> routes;
        QStringList bindings;
    };
    // After leading slashes are skipped, "s/c/d" splits into "s" and "c/d", and "//s/b" into "s"
    // and "b". By the same split "s//a" asks for a job "/a", which does not exist, and "/a" leaves
    // a single piece with no job.
    const Case cases[] = {
        {"job and also name the same job once", {route(u"r"_qs, u"s/a"_qs, {u"s/a"_qs, u"s/b"_qs})},
         {u"r -> a"_qs, u"r -> b"_qs}},
        {"two routes to one job", {route(u"r1"_qs, u"s/a"_qs), route(u"r2"_qs, u"s/a"_qs)},
         {u"r1 -> a"_qs, u"r2 -> a"_qs}},
        {"targets in order: job, then also", {route(u"r"_qs, u"s/b"_qs, {u"s/a"_qs})},
         {u"r -> b"_qs, u"r -> a"_qs}},
        {"empty pieces bind nothing", {route(u"r"_qs, u"s/"_qs, {u"/a"_qs, u"/"_qs, u""_qs, u"s"_qs})}, {}},
        {"a leading slash is skipped", {route(u"r"_qs, u"/s/a"_qs), route(u"q"_qs, u"//s/b"_qs)},
         {u"r -> a"_qs, u"q -> b"_qs}},
        {"the remainder keeps its slashes", {route(u"r"_qs, u"s/c/d"_qs)}, {u"r -> c/d"_qs}},
        {"a doubled slash stays in the job id", {route(u"r"_qs, u"s//a"_qs)}, {}},
        {"unknown job", {route(u"r"_qs, u"s/zz"_qs)}, {}},
        {"other solution", {route(u"r"_qs, u"t/a"_qs, {u"S/a"_qs})}, {}},
        {"no routes", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bindingPairs(solution.captureBindings(c.routes)), c.bindings) << c.label;
        // The yes-or-no query has to agree with the full list in each case, including those where
        // the routes bind nothing.
        EXPECT_EQ(solution.hasCaptureBinding(c.routes), !c.bindings.isEmpty()) << c.label;
    }

    // A binding carries the solution's job and the whole route.
    const CaptureRoute site(std::nullopt, u"h.com"_qs, u"/x/"_qs, u"s/b"_qs);
    const QList<SolutionCaptureBinding> bound = solution.captureBindings({site});
    // ASSERT stops the test here when the count is wrong, as indexing an empty list below would be
    // out of bounds.
    ASSERT_EQ(bound.size(), 1);
    EXPECT_EQ(bound[0], (SolutionCaptureBinding{solution.jobs[1], site}));

    // The first job with the id is the one bound.
    Solution twice = solutionWithJobs(u"s"_qs, {u"a"_qs, u"a"_qs});
    // Without a different name the two jobs would be equal, and the last check could not tell
    // which one was bound.
    twice.jobs[1].name = u"Second"_qs;
    const QList<SolutionCaptureBinding> first = twice.captureBindings({route(u"r"_qs, u"s/a"_qs)});
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].job, twice.jobs[0]);
}

TEST(SolutionRecords, StreamFacet)
{
    struct Case {
        const char16_t* requirement;
        bool wantsStream;
    };
    // What follows the first "#" is split at "+", and one part must be exactly "stream". So
    // "#+stream+" passes with empty parts around it, while "#photo#stream" yields the single part
    // "photo#stream" and fails.
    const Case cases[] = {
        {u"quillmar.capture.glasses#photo+stream", true},
        {u"quillmar.capture.glasses#stream", true},
        {u"quillmar.capture.glasses#+stream+", true},
        {u"#stream", true},
        {u"quillmar.capture.glasses#photo#stream", false},
        {u"quillmar.capture.glasses", false},
        {u"quillmar.capture.stream", false},
        {u"quillmar.capture.glasses#streaming", false},
        {u"quillmar.capture.glasses#Stream", false},
        {u"quillmar.capture.glasses# stream", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        const QString requirement = QString::fromUtf16(c.requirement);
        EXPECT_EQ(CaptureRequirementFacet::wantsStream(requirement), c.wantsStream) << requirement.toStdString();
        // The job's own query must give the same answer as the facet check on the bare text.
        SolutionJob job = jobWithID(u"j"_qs);
        job.captureRequirement = requirement;
        EXPECT_EQ(job.wantsStream(), c.wantsStream) << requirement.toStdString();
    }
    EXPECT_FALSE(jobWithID(u"j"_qs).wantsStream());
}

TEST(SolutionRecords, StylePromptLinesAndGroups)
{
    // Only name, prompt and group matter to these checks; the id is the name in lower case.
    auto style = [](const QString& name, const QString& prompt, std::optional<QString> group = std::nullopt) {
        return BotStyle(name.toLower(), name, std::move(group), std::nullopt, std::nullopt, prompt);
    };
    // White space goes from both ends of the prompt, but line breaks inside it stay. A prompt with
    // nothing left after trimming gets the short form, which has a colon after STYLE and a full
    // stop.
    EXPECT_EQ(style(u"Brief"_qs, u"  \n Answer in one line.\t\n "_qs).promptLine(),
              u"STYLE - Brief:\nAnswer in one line."_qs);
    EXPECT_EQ(style(u"Brief"_qs, u"Two\nlines"_qs).promptLine(), u"STYLE - Brief:\nTwo\nlines"_qs);
    EXPECT_EQ(style(u"Plain"_qs, u""_qs).promptLine(), u"STYLE: Plain."_qs);
    EXPECT_EQ(style(u"Plain"_qs, u" \n\t "_qs).promptLine(), u"STYLE: Plain."_qs);

    // "Tone" occurs twice and is listed once, at its first place. B has no group and C an empty
    // one, and neither adds an entry, which leaves "Tone" and then "Length".
    const QList<BotStyle> styles{
        style(u"A"_qs, {}, u"Tone"_qs), style(u"B"_qs, {}),           style(u"C"_qs, {}, u""_qs),
        style(u"D"_qs, {}, u"Length"_qs), style(u"E"_qs, {}, u"Tone"_qs),
    };
    EXPECT_EQ(BotStyle::groups(styles), (QStringList{u"Tone"_qs, u"Length"_qs}));
    EXPECT_TRUE(BotStyle::groups({}).isEmpty());
}
