#pragma once
// What the companion and the browser-capture handler share, and all they share: the
// app-group container folder with its drop folder "Captures/incoming", and the defaults
// suite ("defaults.ini" in the container) with its key names. A capture travels as one JSON
// file per capture, written under a hidden name and then renamed to its final name, so a
// reader never sees half a capture. QtCore only, so the handler program links it as well.
// Any thread.

#include "models/Capture/BrowserCapture.h"
#include "models/Foundation/Paths.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

class QJsonObject;
class QSettings;

namespace quillmar {

class CaptureContainer {
public:
    CaptureContainer() = delete;

    static constexpr QStringView kAppGroupIdentifier = paths::kAppGroupIdentifier;
    // The drop folder, relative to the container.
    static constexpr QStringView kIncomingPath = u"Captures/incoming";
    static constexpr QStringView kDropFileSuffix = u".json";

    // Keys of the defaults suite.
    static constexpr QStringView kReadyKey = u"quillmar.captureReady";
    static constexpr QStringView kReasonKey = u"quillmar.captureReason";
    // UTF-8 JSON bytes: an array of {"id", "name"} objects, most recently updated case first.
    static constexpr QStringView kCasesKey = u"companion.captureCases";
    static constexpr QStringView kIngressPortKey = u"companion.captureIngressPort";
    static constexpr QStringView kIngressTokenKey = u"companion.captureIngressToken";

    // The container of `appGroup`, created with mode 0700 when missing; none for a group this
    // program does not belong to, or when the folder cannot be had (the data home is not a
    // folder, say).
    [[nodiscard]] static std::optional<QString> containerFolder(QStringView appGroup = kAppGroupIdentifier);
    // The drop folder, created (mode 0700, with its parents) when missing; a failure to create
    // it is left for the listing or the write to find. None when there is no container.
    [[nodiscard]] static std::optional<QString> incomingFolder(QStringView appGroup = kAppGroupIdentifier);

    // The suite opened, or none when there is no container, or its file exists but cannot be
    // read as INI (so nothing is believed and nothing written over it). `createFile` makes a
    // missing file first, with mode 0600.
    enum class SuiteFile { existingOnly, createFile };
    [[nodiscard]] static std::unique_ptr<QSettings> openSuite(SuiteFile file, QStringView appGroup = kAppGroupIdentifier);

    // The cases of a case-list value: empty unless it is a JSON array of objects; entries
    // without a non-empty string "id" and a string "name" are skipped.
    [[nodiscard]] static QList<CaptureCase> decodeCaseList(QByteArrayView json);
    // The case list the suite holds; empty when there is none.
    [[nodiscard]] static QList<CaptureCase> readCaseList(QStringView appGroup = kAppGroupIdentifier);

    // Puts one capture message into the drop folder under a new upper-case UUID name: the
    // compact JSON is saved atomically under the hidden name "." + name and then moved to
    // the name. Gives the name, or none when nothing was written (no container, or the write
    // or the move failed; the hidden file is then deleted).
    [[nodiscard]] static std::optional<QString> writeDropFile(const QJsonObject& message,
                                                              QStringView appGroup = kAppGroupIdentifier);
};

} // namespace quillmar
