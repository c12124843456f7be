/*
 * Builds a centre whose ways out (worker file hosts, inboxes, prompts, status lines, phone
 * messages) all end in plain members of the fixture. A test fills the maps, drives the centre,
 * then compares the recorded lists. The callbacks look into those members at the time of each
 * call, so a worker added after construction is found. Files are written straight to disk, and the
 * centre lists them only after a rescan or its own addition.
 */
#pragma once
// A Tossbin centre over a real folder in a temporary directory, on a manual clock, whose
// messages to the phone are recorded in order (each send completes at once unless the test
// hooks it).

#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"

#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace quillmar::runtime::tests {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

class TossbinFixture : public ::testing::Test {
protected:
    // A derived fixture can pass a smaller arrival limit here, or call makeCentre again later for
    // a second centre over the same folder.
    explicit TossbinFixture(qint64 maximumArrivalBytes = TossbinCenter::kMaximumArrivalBytes)
    {
        makeCentre(maximumArrivalBytes);
    }

    void makeCentre(qint64 maximumArrivalBytes = TossbinCenter::kMaximumArrivalBytes)
    {
        // Assigning alone would build the new centre before destroying the old one; the reset
        // keeps two from working on the folder at once. The recorded lists are not cleared, so
        // they run on across centres.
        centre.reset();
        centre = std::make_unique<TossbinCenter>(TossbinCenter::Deps{
            .clock = clock,
            .folder = dir.filePath(u"Tossbin"_s),
            .fileHost = [this](const WorkerID& worker) -> std::shared_ptr<terminal::TerminalFileHost> {
                // A worker that was never inserted gives a null pointer, which stands for one
                // without a terminal file host.
                return fileHosts.value(worker);
            },
            .externalInbox = [this](const WorkerID& worker) -> std::optional<QString> {
                // The contains check keeps "no inbox" (nullopt) apart from an inbox whose path is
                // an empty string.
                return externalInboxes.contains(worker) ? std::optional(externalInboxes.value(worker)) : std::nullopt;
            },
            .promptExternal = [this](WorkerID worker, QString text) -> QCoro::Task<void> {
                externalPrompts.append(worker.description().left(8) + u' ' + text);
                co_return;
            },
            .statusLine = [this](const QString& line) { statusLines.append(line); },
            .maximumArrivalBytes = maximumArrivalBytes,
        });
        centre->setSendPayload([this](Payload payload) {
            record(std::move(payload));
            return finished();
        });
        centre->setPairedDevices([] { return QStringList{QStringLiteral("Dana's phone")}; });
    }

    // What the fakes give back: a task already ended (no lambda is itself a coroutine).
    static QCoro::Task<void> finished() { co_return; }
    static QCoro::Task<bool> answered(bool value) { co_return value; }
    void record(Payload payload)
    {
        // The message is stored before the hook runs, so the hook finds it as the last entry of
        // sent. An unset hook is skipped, since calling an empty std::function throws.
        sent.append(std::move(payload));
        if (onSend)
            onSend(sent.last());
    }

    [[nodiscard]] QString folder() const { return centre->folder(); }
    [[nodiscard]] QString inFolder(const QString& name) const { return QDir(folder()).filePath(name); }

    // A file outside the Tossbin with the given name and bytes.
    QString source(const QString& name, const QByteArray& bytes)
    {
        // Only this directory is made, so a name containing a further subdirectory would fail to
        // open. Using a name again overwrites the earlier source.
        QDir(dir.path()).mkpath(u"sources"_s);
        const QString path = dir.filePath(u"sources/"_s + name);
        write(path, bytes);
        return path;
    }
    // ASSERT_TRUE needs a function returning void and leaves only this helper, so the calling test
    // runs on after a failure. The file is closed on return, which puts the bytes on disk before
    // any rescan.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(bytes);
    }
    // A missing file and an empty one both read as empty bytes, so compare with content that is
    // not empty or check existence separately.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    [[nodiscard]] QStringList names() const
    {
        QStringList out;
        for (const TossbinItem& item : centre->macItems())
            out.append(item.name);
        // Sorted so that expectations do not depend on the order in which the centre lists its
        // items.
        out.sort();
        return out;
    }
    [[nodiscard]] TossbinItem item(const QString& name) const
    {
        for (const TossbinItem& item : centre->macItems())
            if (item.name == name)
                return item;
        // ASSERT macros cannot be used in a function that returns a value; this marks the test as
        // failed and lets it go on with a default item.
        ADD_FAILURE() << "no item " << name.toStdString();
        return {};
    }

    // The cases of what was sent, in order, with what tells them apart.
    [[nodiscard]] QStringList sentCases() const
    {
        QStringList out;
        for (const Payload& payload : sent) {
            if (const auto* catalog = payload.as<Payload::TossbinCatalogCase>()) {
                QStringList names;
                for (const TossbinItem& item : catalog->items)
                    names.append(item.name);
                // Names stay in the order sent: two files from the computer give
                // "catalog[a.txt,b.txt]", and a catalogue without the flag ends in "] from phone".
                out.append(u"catalog["_s + names.join(u',') + (catalog->fromMac ? u"]"_s : u"] from phone"_s));
            } else if (const auto* begin = payload.as<Payload::TossbinFileBeginMessageCase>()) {
                out.append(u"begin "_s + begin->_0.filename + u' ' + QString::number(begin->_0.totalBytes));
            } else if (const auto* chunk = payload.as<Payload::TossbinFileChunkCase>()) {
                out.append(u"chunk "_s + QString::number(chunk->data.size()));
            } else if (const auto* end = payload.as<Payload::TossbinFileEndCase>()) {
                out.append(end->cancelled ? u"end cancelled"_s : u"end"_s);
            } else if (const auto* receipt = payload.as<Payload::TossbinReceivedCase>()) {
                out.append(u"received "_s + receipt->itemID.toString(QUuid::WithoutBraces));
            } else if (const auto* pull = payload.as<Payload::TossbinPullCase>()) {
                out.append(u"pull "_s + pull->itemID.toString(QUuid::WithoutBraces));
            } else {
                // Unlisted cases still take a place, so the result has one entry per message and
                // its positions match those in sent.
                out.append(u"other"_s);
            }
        }
        return out;
    }
    [[nodiscard]] QStringList partialFiles() const
    {
        // Hidden and System widen the listing to dot files and broken links, so leftovers of those
        // kinds are seen too.
        return QDir(centre->partialDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Lets posted wake-ups of the clock's sleepers run.
    static void drainEvents()
    {
        // Later passes can run what earlier ones posted. None of them waits for new events, so use
        // waitUntil for work that takes real time.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    ManualClock clock;
    QList<Payload> sent;
    std::function<void(const Payload&)> onSend;
    QHash<WorkerID, std::shared_ptr<terminal::TerminalFileHost>> fileHosts;
    // The workspace inboxes of workers behind the ingest gateway, and the prompts they were
    // sent ("<worker, 8 characters> <text>").
    QHash<WorkerID, QString> externalInboxes;
    QStringList externalPrompts;
    QStringList statusLines;
    // Declared last and so destroyed first, while the folder, the maps and the lists its callbacks
    // use still exist. Keep new members that a callback touches above it.
    std::unique_ptr<TossbinCenter> centre;
};

} // namespace quillmar::runtime::tests
