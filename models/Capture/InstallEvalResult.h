#pragma once
// The record of one install check of a document solution: which solution and agent runtime
// were checked, the score of each reference document, the overall accuracy, whether the
// check completed or failed and why, when it started and how long it took. The phone gets it
// whole; the status line shows its percentage.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quillmar {

struct InstallEvalResult {
    QUILLMAR_NESTED_ENUM(Status, completed, failed)

    // The score of one reference document.
    struct Fixture {
        // The document's stem ("text-invoice"); its identity.
        QString fixture;
        double accuracy = 0;
        qint64 matched = 0;
        qint64 total = 0;
        // Field name → matched.
        QMap<QString, bool> fields;

        [[nodiscard]] const QString& id() const { return fixture; }

        void encode(JsonObjectWriter& out) const;
        // Only "fixture" is required; a missing "accuracy" follows from the counts.
        static Fixture decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS_AS_RECORD_FIELDS(Fixture, fixture, accuracy, matched, total, fields)
    };

    static constexpr QStringView kDefaultRuntime = u"claude-code";

    QString solutionID;
    QString runtime = kDefaultRuntime.toString();
    QList<Fixture> fixtures;
    double overallAccuracy = 0;
    Status status = Status::completed;
    std::optional<QString> failureReason;
    Date startedAt;
    // Seconds from start to result.
    double duration = 0;

    [[nodiscard]] const QString& id() const { return solutionID; }

    // A check that gave no usable result.
    [[nodiscard]] static InstallEvalResult failed(const QString& solutionID, const QString& runtime,
                                                  const QString& reason, Date startedAt, double duration);

    // The overall accuracy as a whole percentage, 0 to 100 (0 for anything not above 0, a
    // value that is not a number included).
    [[nodiscard]] int accuracyPercent() const;

    void encode(JsonObjectWriter& out) const;
    // Tolerant but for "solutionID"; a missing "startedAt" is the decoding context's "now"
    // (required when the context has no clock).
    static InstallEvalResult decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(InstallEvalResult, solutionID, runtime, fixtures, overallAccuracy, status, failureReason,
                           startedAt, duration)
};

} // namespace quillmar
