#pragma once
// The typed description of one kind of job: what goes in, what must come out, what the job
// needs, what it is expected to cost, how it runs (an agent worker or a deterministic
// command), whether it is a conversation, whether it must run on this computer, which squad
// carries it out, and which commands verify the result.
//
// Contracts ship built in and arrive in the downloaded catalog in this JSON form. The
// runtime also stages a contract to its worker as "_contract.json" (the contract under
// "definition") and reads "outputs", "executor", "conversational", "squad" and "verify"
// back from it, so those keys and their value forms must never change.

#include "models/Automation/RuntimePreference.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Jobs/JobExecutor.h"
#include "models/Jobs/Squad.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct JobContract {
    // The file a contract is staged to in the worker's inbox, and the envelope key that
    // holds the contract in it.
    static constexpr QStringView kStagedFileName = u"_contract.json";
    static constexpr QStringView kStagedDefinitionKey = u"definition";

    QUILLMAR_NESTED_ENUM(SlotKind, file, connector, text, knowledge, document)

    struct Slot {
        // Unique within its list.
        QString id;
        QString label;
        SlotKind kind = SlotKind::text;
        // Free-form role word shown with the slot ("Task", "Delivery").
        std::optional<QString> role;
        // Must be filled (an input) or produced (an output).
        bool required = true;
        // For file slots: accepted extensions, bare lower-case words without a dot.
        std::optional<QStringList> accepts;
        // The integration the slot is bound to.
        std::optional<QString> connectorID;
        // The document schema of a structured slot.
        std::optional<QString> schemaID;
        // How an output is rendered: "markdown", "html", "table" or "json".
        std::optional<QString> artifactType;
        // File name of an output in the worker's outbox. Reading drops a name that could
        // leave the outbox (one holding "/", or ".."); direct construction keeps it as given.
        std::optional<QString> filename;

        Slot() = default;
        // An absent label is the id.
        Slot(QString id, std::optional<QString> label, SlotKind kind, std::optional<QString> role, bool required,
             std::optional<QStringList> accepts, std::optional<QString> connectorID, std::optional<QString> schemaID,
             std::optional<QString> artifactType, std::optional<QString> filename);

        void encode(JsonObjectWriter& out) const;
        static Slot decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Slot, id, label, kind, role, required, accepts, connectorID, schemaID, artifactType,
                               filename)
    };

    struct VerifyGate {
        static constexpr int kDefaultTimeoutSeconds = 300;

        QString label;
        QString command;
        QStringList args;
        int timeoutSeconds = kDefaultTimeoutSeconds;

        VerifyGate() = default;
        // The label is trimmed of spaces and tabs; absent or blank it becomes the command
        // and arguments joined with single spaces. The time-out is kept as given.
        VerifyGate(const std::optional<QString>& label, QString command, QStringList args,
                   int timeoutSeconds = kDefaultTimeoutSeconds);

        // {"label", "command", "args", "timeoutSeconds"}: the form the runtime hands a
        // sandboxed worker its gates in.
        [[nodiscard]] QJsonObject jsonObject() const;

        void encode(JsonObjectWriter& out) const;
        // Never fails on a member: each unreadable one falls back. A value that is not an
        // object fails.
        static VerifyGate decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(VerifyGate, label, command, args, timeoutSeconds)
    };

    struct Estimate {
        std::optional<qint64> seconds;
        std::optional<double> costUSD;

        void encode(JsonObjectWriter& out) const;
        static Estimate decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Estimate, seconds, costUSD)
    };

    // name@version, as "disk-report@1".
    QString id;
    QString name;
    QList<Slot> inputs;
    QList<Slot> outputs;
    // Job capability ids ("reasoning.general").
    QStringList requiredCapabilities;
    QStringList optionalCapabilities;
    std::optional<Estimate> estimate;
    // Always the number in the id.
    qint64 version = 1;
    JobExecutor executor;
    bool conversational = false;
    // The job must see this computer's own file system.
    bool requiresHostFilesystem = false;
    std::optional<Squad> squad;
    // Only gates with a command.
    QList<VerifyGate> verify;

    JobContract() = default;
    // An absent name is the id; the version comes from the id.
    JobContract(QString id, std::optional<QString> name, QList<Slot> inputs, QList<Slot> outputs,
                QStringList requiredCapabilities, QStringList optionalCapabilities, std::optional<Estimate> estimate,
                JobExecutor executor, bool conversational, std::optional<Squad> squad, bool requiresHostFilesystem,
                QList<VerifyGate> verify);

    // Out of line (JobContract.cpp): copying, moving and destroying the members are
    // built once there, not in every source that sees a contract.
    JobContract(const JobContract& other);
    JobContract(JobContract&& other) noexcept;
    JobContract& operator=(const JobContract& other);
    JobContract& operator=(JobContract&& other) noexcept;
    ~JobContract();

    [[nodiscard]] bool runsSquad() const { return squad.has_value(); }
    // The file names the outputs promise, in order, duplicates kept; "report.md" alone when
    // no output names one.
    [[nodiscard]] QStringList outputFilenames() const;

    // `mac` when the contract must see this computer's file system, else `preferred`.
    [[nodiscard]] static RuntimePreference pinnedRuntime(const JobContract* contract, const RuntimePreference& preferred);
    // True when `pinnedRuntime` overrides a preference that was not `mac` already.
    [[nodiscard]] static bool pinsRuntime(const JobContract* contract, const RuntimePreference& preferred);

    void encode(JsonObjectWriter& out) const;
    static JobContract decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(JobContract, id, name, inputs, outputs, requiredCapabilities, optionalCapabilities, estimate,
                           version, executor, conversational, requiresHostFilesystem, squad, verify)
};

} // namespace quillmar
