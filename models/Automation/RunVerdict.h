#pragma once
// How a run ended, for automation runs and session runs alike. JSON: a one-key object named
// after the case whose value is an object, {"skipped":{"reason":"…"}} or {"failed":{}}.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

namespace quillmar {

class RunVerdict {
public:
    enum class Kind { succeeded, failed, skipped, cancelled, gateDeclined, exhausted };

    // `succeeded`.
    RunVerdict() = default;

    [[nodiscard]] static RunVerdict succeeded() { return RunVerdict(Kind::succeeded); }
    [[nodiscard]] static RunVerdict failed() { return RunVerdict(Kind::failed); }
    [[nodiscard]] static RunVerdict skipped(QString reason)
    {
        RunVerdict verdict(Kind::skipped);
        verdict.m_reason = std::move(reason);
        return verdict;
    }
    [[nodiscard]] static RunVerdict cancelled() { return RunVerdict(Kind::cancelled); }
    [[nodiscard]] static RunVerdict gateDeclined() { return RunVerdict(Kind::gateDeclined); }
    [[nodiscard]] static RunVerdict exhausted() { return RunVerdict(Kind::exhausted); }
    // A case without payload (`skipped` gets an empty reason).
    [[nodiscard]] static RunVerdict of(Kind kind) { return RunVerdict(kind); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The reason of `skipped`; empty for the other cases.
    [[nodiscard]] const QString& reason() const { return m_reason; }
    // "succeeded", "failed", "skipped", "cancelled", "gateDeclined", "exhausted".
    [[nodiscard]] QString caseName() const;

    QUILLMAR_RECORD_FIELDS(RunVerdict, m_kind, m_reason)

private:
    explicit RunVerdict(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::succeeded;
    QString m_reason;
};

template <>
struct Codec<RunVerdict> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const RunVerdict& value, const CodingContext& context, const CodingPathNode* path);
    static RunVerdict decode(const JsonReader& reader);
};

} // namespace quillmar
