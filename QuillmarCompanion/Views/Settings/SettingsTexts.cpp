/*
 * Turns plain values into the words, symbol names and pictures the settings panel shows. The clear
 * choices hang together through `rawValue`, which `clearActionFromRaw` searches to read a choice
 * back. The pairing code takes a longer path: `qrCodeImage` gets the encoder through
 * `qrCodeModule`, paints the encoded modules into an image, and gives nothing when the loading,
 * the encoding or the image's allocation fails.
 */
#include "QuillmarCompanion/Views/Settings/SettingsTexts.h"

#include "QuillmarCompanion/Views/Settings/QRCode/QRCodeModule.h"
#include "models/Foundation/LoadedModule.h"

#include <QPainter>

#include <cmath>
#include <memory>

namespace quillmar::settingsviews {

namespace {

constexpr int kModulePixels = 8;
constexpr int kQuietModules = 4;

} // namespace

QString relativeAgeText(Date date, Date now)
{
    const double elapsed = now.secondsSince(date);
    // Written as a negation so that an age that is not a number lands here too, along with dates
    // in the future.
    if (!(elapsed >= 60))
        return QStringLiteral("just now");
    // Cut, not rounded: 3599 seconds read "59m ago" and 86399 read "23h ago". Days are the largest
    // unit, so 400 days read "400d ago".
    if (elapsed < 3600)
        return QString::number(qint64(std::trunc(elapsed / 60))) + u"m ago";
    if (elapsed < 86400)
        return QString::number(qint64(std::trunc(elapsed / 3600))) + u"h ago";
    return QString::number(qint64(std::trunc(elapsed / 86400))) + u"d ago";
}

QString deviceSymbolName(const QString& name)
{
    const QString lower = name.toLower();
    // The order decides when a name holds several of the words: "Mac's iPad" gives "ipad". An
    // empty name falls through to "iphone".
    if (lower.contains(u"ipad"))
        return QStringLiteral("ipad");
    if (lower.contains(u"watch"))
        return QStringLiteral("applewatch");
    if (lower.contains(u"mac"))
        return QStringLiteral("laptopcomputer");
    return QStringLiteral("iphone");
}

QString rawValue(ClearAction action)
{
    switch (action) {
    case ClearAction::timeline:
        return QStringLiteral("timeline");
    case ClearAction::approvals:
        return QStringLiteral("approvals");
    case ClearAction::tagLog:
        return QStringLiteral("tagLog");
    case ClearAction::all:
        break;
    }
    return QStringLiteral("all");
}

std::optional<ClearAction> clearActionFromRaw(const QString& raw)
{
    // Compares against `rawValue` itself, so the two directions cannot drift apart. A new action
    // must be added to this list by hand, or its raw value is not recognised.
    for (const ClearAction action : {ClearAction::timeline, ClearAction::approvals, ClearAction::tagLog, ClearAction::all}) {
        if (rawValue(action) == raw)
            return action;
    }
    return std::nullopt;
}

QString title(ClearAction action)
{
    switch (action) {
    case ClearAction::timeline:
        return QStringLiteral("Clear Timeline & Events");
    case ClearAction::approvals:
        return QStringLiteral("Clear Approval History");
    case ClearAction::tagLog:
        return QStringLiteral("Clear Tag Hook Log");
    case ClearAction::all:
        break;
    }
    return QStringLiteral("Clear All Data");
}

QString confirmationMessage(ClearAction action)
{
    switch (action) {
    case ClearAction::timeline:
        return QStringLiteral("Remove every event in the activity timeline on this computer. Each paired phone keeps its "
                              "own copy \u2014 clear it from the phone's Settings too. Running workers keep working.");
    case ClearAction::approvals:
        return QStringLiteral("Remove the recorded approval-decision history shown in the Audit panel.");
    case ClearAction::tagLog:
        return QStringLiteral("Delete the Tag hook's local log file(s) on this computer.");
    case ClearAction::all:
        break;
    }
    return QStringLiteral("Wipe all stored data on this computer \u2014 timeline, approvals, workers, tasks, and the Tag "
                          "log. Paired phones clear their own copy separately. Connected runtimes repopulate the live "
                          "fleet on their next sync. This cannot be undone.");
}

const QRCodeModule* qrCodeModule(QString* error)
{
    return modules::loadModule<QRCodeModule>(QStringLiteral("libquillmar-qrcode.so"), "quillmar_qrcode_module",
                                             "the pairing QR code", error);
}

std::optional<QImage> qrCodeImage(const QString& text)
{
    const QRCodeModule* module = qrCodeModule();
    if (!module)
        return std::nullopt;
    const std::optional<QRModules> code = module->encode(text.toUtf8());
    if (!code)
        return std::nullopt;
    // The quiet zone counts on both sides: a code 25 wide makes 25 + 8 = 33 modules, or 264
    // pixels, and its first module starts at pixel 32.
    const int modules = code->width + 2 * kQuietModules;
    QImage image(modules * kModulePixels, modules * kModulePixels, QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    // A new QImage holds undefined pixels. The fill supplies the quiet zone and the light modules,
    // so the loop paints just the dark ones.
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The rows follow one another in one flat array; `y` is widened first so that the
            // index is not computed as an int.
            if (code->dark[qsizetype(y) * code->width + x])
                painter.fillRect((x + kQuietModules) * kModulePixels, (y + kQuietModules) * kModulePixels,
                                 kModulePixels, kModulePixels, Qt::black);
        }
    }
    // The painter has to let go of the image before it is handed back.
    painter.end();
    return image;
}

// Drops characters without putting anything in their place, so "a", a line break and "b" become
// "ab". It goes by UTF-16 unit: the halves of a surrogate pair have a category of their own and
// pass, which keeps emoji, while a zero-width joiner is a format character and goes.
QString plainPeerText(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        const QChar::Category category = character.category();
        // U+2028 and U+2029 are separators in Unicode, not controls, so the category test alone
        // would let them through.
        if (category == QChar::Other_Control || category == QChar::Other_Format || unit == 0x2028 || unit == 0x2029)
            continue;
        plain.append(character);
    }
    return plain;
}

} // namespace quillmar::settingsviews
