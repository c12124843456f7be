/*
 * Names the symbol for a worker state, risk level or event, and draws named symbols as tinted
 * pixmaps. A name is looked up in a map read once from the resources, its SVG file is rasterised
 * by `render`, and `pixmap` keeps the result in QPixmapCache. A name that cannot be drawn is
 * logged once and shown as `fallback`, or as a transparent pixmap if that fails too. The map, the
 * set of reported names and the cache are shared by the whole process.
 */
#include "QuillmarUI/Tokens/QMSymbols.h"

#include "QuillmarUI/Platform/PlatformLogging.h"
#include "QuillmarUI/Resources/QMResources.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>
#include <QSvgRenderer>

#include <cmath>
#include <variant>

namespace quillmar::ui::QMSymbols {

namespace {

// `names` keeps the order of the map file, which the hash cannot; `files` gives the full resource
// path for each name.
struct SymbolMap {
    QStringList names;
    QHash<QString, QString> files;
};

// Lines "name<TAB>file"; blank lines and lines starting with "#" are skipped.
SymbolMap readMap()
{
    QMResources::ensureLoaded();
    SymbolMap map;
    QFile file(QMResources::path(QStringLiteral("symbols.map")));
    // The caller keeps whatever is returned here, so after a failed open the map stays empty until
    // the process ends and every name counts as unknown.
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcDesign) << "the symbol map is missing from the resources";
        return map;
    }
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString& raw : text.split(u'\n')) {
        // Trimming also removes the carriage return left by CRLF line ends, which would otherwise
        // become part of the file name.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Only tabs separate fields, and a run of them counts as one, so columns may be aligned
        // with several tabs.
        const QStringList fields = line.split(u'\t', Qt::SkipEmptyParts);
        if (fields.size() != 2) {
            qCWarning(lcDesign) << "symbol map line not understood:" << line;
            continue;
        }
        // A repeated name is listed once, at its first position, while the insert below lets its
        // last line decide the file.
        if (!map.files.contains(fields[0]))
            map.names.append(fields[0]);
        map.files.insert(fields[0], QMResources::path(QStringLiteral("symbols/") + fields[1]));
    }
    return map;
}

// Read on the first use and never changed afterwards, so references into the map stay valid.
const SymbolMap& symbolMap()
{
    static const SymbolMap map = readMap();
    return map;
}

std::optional<QString> fileOf(const QString& name)
{
    const auto& files = symbolMap().files;
    const auto found = files.constFind(name);
    if (found == files.constEnd())
        return std::nullopt;
    return *found;
}

// Names already reported, so a view painting an unknown name logs it once.
QSet<QString>& reported()
{
    static QSet<QString> names;
    return names;
}

QString eventName(std::u16string_view caseName)
{
    // Keys must match the kCaseName texts of the event types exactly. A type without a row here
    // still compiles and gets `fallback`.
    static const QHash<QString, QString> table = {
        {QStringLiteral("startedTask"), QStringLiteral("play.circle.fill")},
        {QStringLiteral("finishedTask"), QStringLiteral("checkmark.circle.fill")},
        {QStringLiteral("needsApproval"), QStringLiteral("hand.raised.fill")},
        {QStringLiteral("needsClarification"), QStringLiteral("questionmark.bubble.fill")},
        {QStringLiteral("searching"), QStringLiteral("magnifyingglass.circle")},
        {QStringLiteral("deploying"), QStringLiteral("shippingbox.fill")},
        {QStringLiteral("reviewProgress"), QStringLiteral("eye")},
        {QStringLiteral("reviewComplete"), QStringLiteral("eye.circle.fill")},
        {QStringLiteral("screenshotAvailable"), QStringLiteral("photo.on.rectangle")},
        {QStringLiteral("progress"), QStringLiteral("chart.bar.fill")},
        {QStringLiteral("error"), QStringLiteral("exclamationmark.triangle.fill")},
        {QStringLiteral("unknown"), QStringLiteral("questionmark.circle")},
        {QStringLiteral("toolInvoked"), QStringLiteral("wrench.and.screwdriver.fill")},
        {QStringLiteral("toolFinished"), QStringLiteral("checkmark.seal")},
        {QStringLiteral("usageUpdated"), QStringLiteral("dollarsign.circle")},
        {QStringLiteral("contextChanged"), QStringLiteral("chart.pie")},
        {QStringLiteral("sessionUpdated"), QStringLiteral("clock.arrow.circlepath")},
        {QStringLiteral("paused"), QStringLiteral("pause.circle")},
        {QStringLiteral("resumed"), QStringLiteral("play.circle")},
        {QStringLiteral("idle"), QStringLiteral("moon.zzz.fill")},
    };
    return table.value(QString::fromStdU16String(std::u16string(caseName)), fallback);
}

} // namespace

QString status(WorkerStatus status)
{
    switch (status) {
    case WorkerStatus::idle:
        return QStringLiteral("moon.zzz.fill");
    case WorkerStatus::working:
        return QStringLiteral("gearshape.2.fill");
    case WorkerStatus::searching:
        return QStringLiteral("magnifyingglass");
    case WorkerStatus::deploying:
        return QStringLiteral("shippingbox.fill");
    case WorkerStatus::reviewing:
        return QStringLiteral("checklist");
    case WorkerStatus::waitingApproval:
    case WorkerStatus::waitingClarification:
        return QStringLiteral("hourglass");
    case WorkerStatus::paused:
        return QStringLiteral("pause.circle.fill");
    case WorkerStatus::offline:
        return QStringLiteral("bolt.slash.fill");
    case WorkerStatus::error:
        return QStringLiteral("exclamationmark.triangle.fill");
    }
    return fallback;
}

QString risk(RiskLevel level)
{
    switch (level) {
    case RiskLevel::safe:
        return QStringLiteral("shield.fill");
    case RiskLevel::caution:
        return QStringLiteral("shield.lefthalf.filled");
    case RiskLevel::critical:
        return QStringLiteral("exclamationmark.shield.fill");
    }
    return fallback;
}

QString event(const WorkerEventKind& kind)
{
    // A failed turn or tool call is never drawn with the check mark of a finished one.
    if (const auto* finished = kind.as<WorkerEventKind::FinishedTask>(); finished && !finished->success)
        return QStringLiteral("xmark.octagon.fill");
    if (const auto* tool = kind.as<WorkerEventKind::ToolFinished>(); tool && !tool->success)
        return QStringLiteral("xmark.octagon.fill");
    // The runtime's notices of decisions on requests ("Approval approve: …", "auto-rejected: …")
    // wear a shield, not the question mark of a notice nobody knows.
    if (const auto* notice = kind.as<WorkerEventKind::Unknown>()) {
        // Prefixes are compared case-sensitively. A label matching none of them falls through to
        // the table like any other event.
        const QString& label = notice->label;
        if (label.startsWith(u"Approval approve") || label.startsWith(u"auto-approved"))
            return QStringLiteral("checkmark.shield");
        if (label.startsWith(u"Approval reject") || label.startsWith(u"auto-rejected"))
            return QStringLiteral("xmark.shield.fill");
    }
    // The lambda is instantiated for every alternative of the variant, so a new event type must
    // have a kCaseName or this does not compile.
    return std::visit([](const auto& value) { return eventName(std::decay_t<decltype(value)>::kCaseName); },
                      kind.value);
}

QStringList names()
{
    return symbolMap().names;
}

// Draws the SVG into a square of device pixels and recolours it. Gives nothing when the file does
// not load or leaves every pixel transparent.
std::optional<QImage> render(const QString& svgPath, const QColor& colour, qreal logicalSize, qreal dpr)
{
    // 16 logical pixels at a ratio of 1.5 give 24 device pixels; the minimum of 1 keeps a tiny or
    // zero size from producing a null image.
    const int side = std::max(1, int(std::lround(logicalSize * dpr)));
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid())
        return std::nullopt;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and both the tinting and the scan below depend on alpha
    // being zero where nothing was drawn.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
        // SourceIn keeps the drawing's coverage and replaces its colours, so the SVG's own colours
        // are lost. The alphas multiply: an edge pixel at 0.5 under a colour of opacity 0.5 ends
        // at 0.25.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    // A file can parse and still draw nothing, so one visible pixel is required; the scan stops at
    // the first.
    bool painted = false;
    for (int y = 0; y < side && !painted; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < side; ++x) {
            if (qAlpha(line[x]) != 0) {
                painted = true;
                break;
            }
        }
    }
    if (!painted)
        return std::nullopt;
    // Set only after painting: with the ratio set earlier, the painter would work in logical units
    // and a rectangle of `side` would overshoot the image.
    image.setDevicePixelRatio(dpr);
    return image;
}

// Takes the length of the transformed horizontal unit vector, so rotation does not disturb it: a
// scale of 2 turned by 90° has m11 = 0 and m12 = 2 and still gives 2. A collapsed transform gives
// 1.
qreal pixelRatio(const QPainter& painter)
{
    const QTransform device = painter.deviceTransform();
    const qreal scale = std::sqrt(device.m11() * device.m11() + device.m12() * device.m12());
    return scale > 0 ? scale : 1.0;
}

// Parses the SVG on each call without drawing or caching it.
bool has(const QString& name)
{
    const auto file = fileOf(name);
    return file && QSvgRenderer(*file).isValid();
}

QPixmap pixmap(const QString& name, const QColor& colour, qreal logicalSize, qreal dpr)
{
    // Everything that changes the pixels is in the key, including the colour's alpha, so two tints
    // or screen ratios never share an entry.
    const QString key = QStringLiteral("qm-symbol:%1:%2:%3:%4")
                            .arg(name, colour.name(QColor::HexArgb))
                            .arg(logicalSize)
                            .arg(dpr);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    std::optional<QImage> image;
    if (const auto file = fileOf(name))
        image = render(*file, colour, logicalSize, dpr);
    if (!image) {
        if (!reported().contains(name)) {
            reported().insert(name);
            qCWarning(lcDesign) << "no icon renders for the symbol" << name << "- showing" << fallback;
        }
        // When the fallback itself was asked for it has just failed, so it is not tried again.
        if (name != fallback) {
            if (const auto file = fileOf(fallback))
                image = render(*file, colour, logicalSize, dpr);
        }
        // The placeholder has the size a symbol would have had, so layouts hold. It is not cached,
        // so the next call tries to draw again.
        if (!image) {
            QPixmap empty(QSize(1, 1) * std::max(1, int(std::lround(logicalSize * dpr))));
            empty.fill(Qt::transparent);
            empty.setDevicePixelRatio(dpr);
            return empty;
        }
    }
    QPixmap result = QPixmap::fromImage(*image);
    // A fallback drawing is stored under the requested name, which spares later calls the failed
    // attempt while the entry lasts. The cache may evict entries, and the pixmap is then drawn
    // afresh.
    QPixmapCache::insert(key, result);
    return result;
}

} // namespace quillmar::ui::QMSymbols
