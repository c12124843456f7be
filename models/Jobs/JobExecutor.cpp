#include "models/Jobs/JobExecutor.h"

#include "models/Coding/Hashing.h"

#include <utility>

namespace quillmar {

namespace {

// One pass over `text`: a "{name}" whose name is a variable becomes its value, and
// scanning resumes after the closing brace, so substituted text is never looked at again.
QString substitute(const QString& text, const QHash<QString, QString>& variables)
{
    if (variables.isEmpty() || !text.contains(u'{'))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close >= 0) {
                const auto found = variables.constFind(text.mid(i + 1, close - i - 1));
                if (found != variables.constEnd()) {
                    out += found.value();
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text.at(i);
        ++i;
    }
    return out;
}

} // namespace

JobExecutor::JobExecutor() = default;
JobExecutor::JobExecutor(Agent agent) : m_value(std::move(agent)) {}
JobExecutor::JobExecutor(Deterministic deterministic) : m_value(std::move(deterministic)) {}
JobExecutor::JobExecutor(const JobExecutor& other) = default;
JobExecutor::JobExecutor(JobExecutor&& other) noexcept = default;
JobExecutor& JobExecutor::operator=(const JobExecutor& other) = default;
JobExecutor& JobExecutor::operator=(JobExecutor&& other) noexcept = default;
JobExecutor::~JobExecutor() = default;

JobExecutor JobExecutor::agent(std::optional<QString> backend)
{
    return JobExecutor(Agent{std::move(backend)});
}

JobExecutor JobExecutor::deterministic(QString command, QStringList args)
{
    return JobExecutor(Deterministic{std::move(command), std::move(args)});
}

std::optional<ResolvedJobCommand> JobExecutor::resolvedCommand(const QHash<QString, QString>& variables) const
{
    const Deterministic* job = asDeterministic();
    if (!job)
        return std::nullopt;
    ResolvedJobCommand resolved;
    resolved.command = substitute(job->command, variables);
    resolved.args.reserve(job->args.size());
    for (const QString& arg : job->args)
        resolved.args.append(substitute(arg, variables));
    return resolved;
}

QJsonValue Codec<JobExecutor>::encode(const JobExecutor& value, const CodingContext&, const CodingPathNode*)
{
    QJsonObject object;
    if (const auto* job = value.asDeterministic()) {
        object.insert(u"type", QStringLiteral("deterministic"));
        object.insert(u"command", job->command);
        object.insert(u"args", QJsonArray::fromStringList(job->args));
    } else {
        object.insert(u"type", QStringLiteral("agent"));
        if (const auto& backend = value.asAgent()->backend)
            object.insert(u"backend", *backend);
    }
    return object;
}

JobExecutor Codec<JobExecutor>::decode(const JsonReader& reader)
{
    if (!reader.json().isObject())
        return JobExecutor::agent();
    const JsonObjectReader object = reader.object();
    const QString type = object.tolerant<QString>(u"type").value_or(QStringLiteral("agent"));
    if (type == u"deterministic") {
        QString command = object.tolerant<QString>(u"command").value_or(QString());
        if (command.isEmpty())
            return JobExecutor::agent();
        QStringList args = object.tolerant<QList<QString>>(u"args").value_or(QList<QString>());
        return JobExecutor::deterministic(std::move(command), std::move(args));
    }
    return JobExecutor::agent(object.tolerant<QString>(u"backend"));
}

} // namespace quillmar
