#pragma once
// What executes a task or a job: an agent worker (optionally a named backend) or a
// deterministic command run without an agent.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar {

// A deterministic command with its placeholders filled in: a program and its arguments,
// to be started directly (QProcess with an argument list), never through a shell.
struct ResolvedJobCommand {
    QString command;
    QStringList args;

    friend bool operator==(const ResolvedJobCommand&, const ResolvedJobCommand&) = default;
};

class JobExecutor {
public:
    struct Agent {
        std::optional<QString> backend; // none: the default choice of agent
        QUILLMAR_RECORD_FIELDS(Agent, backend)
    };
    struct Deterministic {
        QString command;
        QStringList args;
        QUILLMAR_RECORD_FIELDS(Deterministic, command, args)
    };

    // Out of line (JobExecutor.cpp): building, copying, moving or destroying the variant
    // builds a chain per case, which every includer of a job or task would otherwise build.
    // An agent with the default backend.
    JobExecutor();
    JobExecutor(Agent agent); // NOLINT: a case is an executor
    JobExecutor(Deterministic deterministic); // NOLINT
    JobExecutor(const JobExecutor& other);
    JobExecutor(JobExecutor&& other) noexcept;
    JobExecutor& operator=(const JobExecutor& other);
    JobExecutor& operator=(JobExecutor&& other) noexcept;
    ~JobExecutor();

    [[nodiscard]] static JobExecutor agent(std::optional<QString> backend = std::nullopt);
    [[nodiscard]] static JobExecutor deterministic(QString command, QStringList args);

    [[nodiscard]] const std::variant<Agent, Deterministic>& value() const { return m_value; }
    [[nodiscard]] bool isDeterministic() const { return std::holds_alternative<Deterministic>(m_value); }
    // The agent case's payload, or none for a deterministic executor.
    [[nodiscard]] const Agent* asAgent() const { return std::get_if<Agent>(&m_value); }
    [[nodiscard]] const Deterministic* asDeterministic() const { return std::get_if<Deterministic>(&m_value); }

    // For a deterministic executor, the command and arguments with every "{name}" of a
    // variable in `variables` replaced by its value; none for an agent. Each text is
    // scanned once from left to right and substituted values are never scanned again, so a
    // value that itself holds "{out}" stays as it is whatever the order of the map.
    // Placeholders of names not in the map are left untouched.
    [[nodiscard]] std::optional<ResolvedJobCommand> resolvedCommand(const QHash<QString, QString>& variables) const;

    QUILLMAR_RECORD_FIELDS(JobExecutor, m_value)

private:
    std::variant<Agent, Deterministic> m_value;
};

// {"type":"agent","backend":…} or {"type":"deterministic","command":…,"args":[…]}.
// Reading never fails: anything unreadable gives an agent with the default backend, and a
// deterministic executor with an empty command reads as that agent too.
template <>
struct Codec<JobExecutor> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const JobExecutor& value, const CodingContext& context, const CodingPathNode* path);
    static JobExecutor decode(const JsonReader& reader);
};

} // namespace quillmar
