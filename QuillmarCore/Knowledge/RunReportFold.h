#pragma once
// The rules by which a finished run's written reports become knowledge pages of its solution:
// which outbox files count as reports, the page each one gives, and which run pages go once
// a solution holds more than it keeps. Pure functions of their arguments.

#include "models/Foundation/Date.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>
#include <utility>

namespace quillmar::knowledge {

class RunReportFold {
public:
    // The biggest report read: 64 KiB.
    static constexpr qint64 kMaxBytes = 65536;
    // The run pages a solution keeps.
    static constexpr int kKeptRunPages = 30;

    struct Candidate {
        QString name;
        qint64 bytes = 0;
        // Empty when the file was not read.
        QByteArray data;
    };
    struct Page {
        QString pageName;
        QString title;
        QString body;
        QString source;
        friend bool operator==(const Page&, const Page&) = default;
    };
    struct Skipped {
        QString name;
        QString why;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };
    struct Plan {
        QList<Page> pages;
        QList<Skipped> skipped;
    };

    static constexpr QStringView kAlreadyFolded = u"already folded";

    // Why the file is not a text report, judged on its name and size alone; none when it is.
    [[nodiscard]] static std::optional<QString> skipReason(const QString& name, qint64 bytes);
    // The pages of the candidates in order; `pageExists` tells a page already in the store.
    [[nodiscard]] static Plan plan(const QList<Candidate>& candidates, const QString& runLabel,
                                   const std::function<bool(const QString&)>& pageExists);
    // "yyyy-MM-dd" of the date in the zone.
    [[nodiscard]] static QString dayStamp(Date date, const QTimeZone& zone = QTimeZone::systemTimeZone());
    // Of the names beginning "run-", newest first, those after the first `keep`.
    [[nodiscard]] static QStringList prunableRunPages(const QList<std::pair<QString, Date>>& pages,
                                                      int keep = kKeptRunPages);
};

} // namespace quillmar::knowledge
