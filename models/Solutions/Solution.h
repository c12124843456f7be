#pragma once
// A solution is an installable bundle for one line of work: a named set of launchable jobs,
// the integrations, skills and MCP servers its workers get, what it requires of the runtime
// and of capture, the tags that place it in the catalogue, and optionally a bot persona
// that talks for it. The built-in solutions and the downloaded catalog both use the JSON
// form here; the catalog carries it unchanged, so every key name stays as it is.

#include "models/Capture/CaptureRoute.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

// One style the user can choose for a bot's replies.
struct BotStyle {
    QString id;
    // Display name, also used in the instruction line.
    QString name;
    std::optional<QString> group;
    std::optional<QString> symbol;
    std::optional<QString> blurb;
    // What the style adds to the bot's prompt.
    QString prompt;

    BotStyle() = default;
    BotStyle(QString id, QString name, std::optional<QString> group, std::optional<QString> symbol,
             std::optional<QString> blurb, QString prompt);

    // "STYLE - <name>:" and a line break before the trimmed prompt; "STYLE: <name>." when
    // the prompt is blank.
    [[nodiscard]] QString promptLine() const;
    // The non-empty group names, each once, in the order they first occur.
    [[nodiscard]] static QStringList groups(const QList<BotStyle>& styles);

    void encode(JsonObjectWriter& out) const;
    static BotStyle decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(BotStyle, id, name, group, symbol, blurb, prompt)
};

// Which facets a capture requirement names: the text after its first "#", split at "+"
// ("quillmar.capture.glasses#photo+stream").
class CaptureRequirementFacet {
public:
    CaptureRequirementFacet() = delete;

    [[nodiscard]] static bool wantsStream(QStringView requirement);
};

// One launchable task of a solution. From outside it is addressed as "<solution>/<job>".
struct SolutionJob {
    static constexpr QStringView kDefaultSymbol = u"bolt";

    QString id;
    QString name;
    QString symbol = kDefaultSymbol.toString();
    // The worker recipe that runs the job.
    QString recipeID;
    // The instruction the worker receives at launch.
    std::optional<QString> prompt;
    // The job runs against a repository picked at launch.
    bool needsRepo = false;
    // Integrations the job needs beyond the solution's.
    QStringList connectorIDs;
    // The document schema its structured result must satisfy ("invoice@1").
    std::optional<QString> schemaID;
    // The job contract governing inputs, outputs and verification ("disk-report@1").
    std::optional<QString> contractID;
    // Short display phrases.
    QStringList capabilities;
    std::optional<QString> captureRequirement;
    std::optional<QString> visionModelID;
    // Words a user's request holds when it means this job.
    std::optional<QStringList> saysLike;

    SolutionJob() = default;
    SolutionJob(QString id, QString name, QString symbol, QString recipeID, std::optional<QString> prompt,
                bool needsRepo, QStringList connectorIDs, std::optional<QString> schemaID,
                std::optional<QString> contractID, QStringList capabilities,
                std::optional<QString> captureRequirement, std::optional<QString> visionModelID,
                std::optional<QStringList> saysLike);

    // Out of line (Solution.cpp): copying, moving and destroying the members are
    // built once there, not in every source that sees a job.
    SolutionJob(const SolutionJob& other);
    SolutionJob(SolutionJob&& other) noexcept;
    SolutionJob& operator=(const SolutionJob& other);
    SolutionJob& operator=(SolutionJob&& other) noexcept;
    ~SolutionJob();

    // Whether its capture requirement names the "stream" facet; false without one.
    [[nodiscard]] bool wantsStream() const;

    void encode(JsonObjectWriter& out) const;
    static SolutionJob decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SolutionJob, id, name, symbol, recipeID, prompt, needsRepo, connectorIDs, schemaID,
                           contractID, capabilities, captureRequirement, visionModelID, saysLike)
};

// An industry tag of the catalogue. Built in only; no JSON form.
struct SolutionIndustry {
    QString id;
    QString name;
    QString symbol;

    QUILLMAR_RECORD_FIELDS(SolutionIndustry, id, name, symbol)
};

// An operation tag of the catalogue. Built in only; no JSON form.
struct SolutionOperation {
    // The two operations a solution also belongs to through its capture needs and routes.
    static constexpr QStringView glassesID = u"glasses";
    static constexpr QStringView browserID = u"browser";

    QString id;
    QString name;
    QString symbol;

    QUILLMAR_RECORD_FIELDS(SolutionOperation, id, name, symbol)
};

// A capture route that leads to one job of a solution.
struct SolutionCaptureBinding {
    SolutionJob job;
    CaptureRoute route;

    QUILLMAR_RECORD_FIELDS(SolutionCaptureBinding, job, route)
};

struct Solution {
    // The persona of a solution that also acts as a bot. No identity of its own.
    struct BotProfile {
        // Raw value of the worker-character colour ("gris").
        std::optional<QString> color;
        // The agent the bot runs on ("claude").
        std::optional<QString> agent;
        // One sentence on what the bot helps with.
        std::optional<QString> helpsWith;
        std::optional<QList<BotStyle>> styles;

        void encode(JsonObjectWriter& out) const;
        static BotProfile decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(BotProfile, color, agent, helpsWith, styles)
    };

    static constexpr QStringView kDefaultSymbol = u"square.grid.2x2";
    // Entries of `requires` with this prefix (exact letter case) are capture requirements;
    // the others are runtime capability ids resolved against runtime packs.
    static constexpr QStringView captureRequirementPrefix = u"quillmar.capture.";

    QString id;
    QString name;
    QString tagline;
    QString blurb;
    QString symbol = kDefaultSymbol.toString();
    // "#" and six hexadecimal digits.
    std::optional<QString> accent;
    bool featured = false;
    // Ids of industry and operation tags.
    QStringList industries;
    QStringList operations;
    // Short display phrases of what it does, and of what the user must have.
    QStringList capabilities;
    QStringList requirements;
    // Machine requirements: runtime capability ids and capture requirements. JSON key
    // "requires" (a C++ keyword, hence the longer name). An absent list stays absent.
    std::optional<QStringList> machineRequirements;
    // In display order.
    QList<SolutionJob> jobs;
    QStringList connectorIDs;
    QStringList skillIDs;
    QStringList mcpServerIDs;
    std::optional<BotProfile> bot;
    // Context tags for which the solution is recommended.
    std::optional<QStringList> recommendedFor;

    Solution() = default;
    Solution(QString id, QString name, QString tagline, QString blurb, QString symbol, std::optional<QString> accent,
             bool featured, QStringList industries, QStringList operations, QStringList capabilities,
             QStringList requirements, std::optional<QStringList> machineRequirements, QList<SolutionJob> jobs,
             QStringList connectorIDs, QStringList skillIDs, QStringList mcpServerIDs, std::optional<BotProfile> bot,
             std::optional<QStringList> recommendedFor);

    // Out of line (Solution.cpp): copying, moving and destroying the members are
    // built once there, not in every source that sees a solution.
    Solution(const Solution& other);
    Solution(Solution&& other) noexcept;
    Solution& operator=(const Solution& other);
    Solution& operator=(Solution&& other) noexcept;
    ~Solution();

    // The entries of `requires` without the capture prefix, in order, duplicates kept.
    [[nodiscard]] QStringList runtimeRequirements() const;
    // The entries of `requires` with the capture prefix, in order, duplicates kept.
    [[nodiscard]] QStringList captureRequirements() const;
    // A capture requirement, or any job with a capture requirement (an empty one counts).
    [[nodiscard]] bool needsCapture() const;
    // The routes, in the given order, whose job or suggested jobs name one of this
    // solution's jobs: one binding per route and job.
    [[nodiscard]] QList<SolutionCaptureBinding> captureBindings(const QList<CaptureRoute>& routes) const;
    [[nodiscard]] bool hasCaptureBinding(const QList<CaptureRoute>& routes) const;
    // Listed under the operation tag, or, for "glasses", needing capture, or, for
    // "browser", reached by one of the routes.
    [[nodiscard]] bool matches(QStringView operation, const QList<CaptureRoute>& routes) const;
    [[nodiscard]] std::optional<SolutionJob> firstJob() const;

    void encode(JsonObjectWriter& out) const;
    static Solution decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(Solution, id, name, tagline, blurb, symbol, accent, featured, industries, operations,
                           capabilities, requirements, machineRequirements, jobs, connectorIDs, skillIDs,
                           mcpServerIDs, bot, recommendedFor)
};

} // namespace quillmar
