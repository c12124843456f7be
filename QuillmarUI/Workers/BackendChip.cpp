/*
 * Shows where a worker runs as a small capsule with an icon and a caption. kind() boils the worker
 * down to a Kind, and label, symbol, colours and size are all derived from that, so a change of
 * worker or engine name goes through setWorker(), which works it out again. sizeHint(),
 * shownLabel() and paintEvent() each add up padding, icon, gap and text, and must keep to the same
 * sum. A Kind of type none asks for no room and paints nothing.
 */
#include "QuillmarUI/Workers/BackendChip.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "models/Coding/Text.h"
#include "models/Workers/AvatarPlacement.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillmar::ui {

namespace {

const QString kSandboxPrefix = QStringLiteral("sandbox:");
const QString kAt = QStringLiteral(" @ ");

QFont chipCaptionFont()
{
    return QMTypography::font(QMType::metadata);
}

} // namespace

BackendChip::BackendChip(const Worker& worker, QWidget* parent)
    : PaintedElement(parent), m_worker(worker), m_kind(kind(worker))
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Clicks pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

BackendChip::Kind BackendChip::kind(const Worker& worker, const QString& localEngine)
{
    const std::optional<QString> backend = worker.backend();
    // Tested before parsing, because "sandbox" would pass as a server token and "sandbox:x" would
    // come out as model x on a server called sandbox.
    if (backend && backend->startsWith(kSandboxPrefix))
        return {Kind::Type::sandboxed, std::nullopt, {}};
    if (backend && text::trimmed(*backend) == WorkerPlacementRead::dockerLocal)
        return {Kind::Type::backend, localEngine.isEmpty() ? QStringLiteral("Docker") : localEngine,
                QStringLiteral("local")};
    // A blank backend counts as a missing one and leaves the choice to the provider. A backend
    // with text wins even for an external worker.
    if (backend && !text::trimmed(*backend).isEmpty()) {
        Parsed parsed = parseBackend(*backend);
        return {Kind::Type::backend, std::move(parsed.server), std::move(parsed.model)};
    }
    if (worker.provider == AgentProvider::external)
        return {Kind::Type::externalSDK, std::nullopt, {}};
    return {};
}

BackendChip::Parsed BackendChip::parseBackend(const QString& text)
{
    // The parameter does not hide the namespace of the same name here: before "::" C++ looks up
    // only namespaces, types and templates.
    const QString whole = text::trimmed(text);
    const qsizetype at = whole.indexOf(kAt);
    // The first " @ " and what follows are dropped: "tgi:m1 @ box" leaves "tgi:m1". The spaces are
    // part of the mark, so "a@b" stays whole.
    const QString s = at < 0 ? whole : text::trimmed(whole.left(at));
    if (s.isEmpty())
        return {std::nullopt, whole};
    const qsizetype colon = s.indexOf(u':');
    if (colon < 0)
        return {std::nullopt, s};
    const QString prefix = text::trimmed(s.left(colon));
    const QString rest = text::trimmed(s.mid(colon + 1));
    // The split is at the first colon, so "tgi:m1:7b" gives server TGI and model "m1:7b". With
    // nothing after the colon, or a prefix that is no server token, the text is kept whole as the
    // model: "org/m1:7b" has a slash in its prefix and is not split.
    if (!rest.isEmpty() && isServerToken(prefix))
        return {serverDisplayName(prefix), rest};
    return {std::nullopt, s};
}

bool BackendChip::isServerToken(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QString lower = text.toLower();
    // Keeps a URL from being split after its scheme.
    if (lower == u"http" || lower == u"https")
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Spelled out as ASCII ranges because QChar's own letter test would also accept letters of
        // other scripts.
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                             || u == u'.' || u == u'_' || u == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

QString BackendChip::serverDisplayName(const QString& token)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("vllm"), QStringLiteral("vLLM")},
        {QStringLiteral("ollama"), QStringLiteral("Ollama")},
        {QStringLiteral("llamacpp"), QStringLiteral("llama.cpp")},
        {QStringLiteral("llama.cpp"), QStringLiteral("llama.cpp")},
        {QStringLiteral("llama-cpp"), QStringLiteral("llama.cpp")},
        {QStringLiteral("lmstudio"), QStringLiteral("LM Studio")},
        {QStringLiteral("lm-studio"), QStringLiteral("LM Studio")},
        {QStringLiteral("tgi"), QStringLiteral("TGI")},
        {QStringLiteral("sglang"), QStringLiteral("SGLang")},
        {QStringLiteral("mlx"), QStringLiteral("MLX")},
        {QStringLiteral("openrouter"), QStringLiteral("OpenRouter")},
        {QStringLiteral("tabbyapi"), QStringLiteral("TabbyAPI")},
        {QStringLiteral("tabby"), QStringLiteral("TabbyAPI")},
    };
    // Keys must be lower case, since the token is lowered for the lookup. An unknown token comes
    // back in its own spelling: "BigBox" stays "BigBox".
    return names.value(token.toLower(), token);
}

QString BackendChip::label(const Kind& kind)
{
    switch (kind.type) {
    case Kind::Type::sandboxed:
        return QStringLiteral("Sandboxed · local");
    case Kind::Type::externalSDK:
        return QStringLiteral("External SDK");
    case Kind::Type::backend:
        // The QString around the sum gives both branches one type, even where Qt's "+" yields a
        // string builder.
        return kind.server ? QString(*kind.server + QStringLiteral(" · ") + kind.model) : kind.model;
    case Kind::Type::none:
        break;
    }
    return {};
}

QString BackendChip::accessibilityLabel(const Kind& kind)
{
    switch (kind.type) {
    case Kind::Type::sandboxed:
        return QStringLiteral("Sandboxed local container");
    case Kind::Type::externalSDK:
        return QStringLiteral("External SDK runtime");
    case Kind::Type::backend: {
        const QString model = oneLineForLayout(kind.model);
        if (kind.server)
            return QStringLiteral("Backend: ") + model + QStringLiteral(" on ") + *kind.server;
        return QStringLiteral("Backend: ") + model;
    }
    case Kind::Type::none:
        break;
    }
    return {};
}

QString BackendChip::symbol(const Kind& kind)
{
    switch (kind.type) {
    case Kind::Type::sandboxed:
        return QStringLiteral("cube.transparent");
    case Kind::Type::externalSDK:
        return QStringLiteral("shippingbox");
    case Kind::Type::backend:
        return QStringLiteral("cpu");
    case Kind::Type::none:
        break;
    }
    return {};
}

// Backends take neutral colours and the other kinds the accent; fill() and stroke() divide them
// the same way.
QColor BackendChip::foreground(const Kind& kind)
{
    return kind.type == Kind::Type::backend ? QMColor::inkSecondary.resolve() : QMColor::accent.resolve();
}

QColor BackendChip::fill(const Kind& kind)
{
    if (kind.type == Kind::Type::backend)
        return QMColor::surface.resolve();
    return QMChipStyle::fill(QMColor::accent.resolve());
}

QColor BackendChip::stroke(const Kind& kind)
{
    return kind.type == Kind::Type::backend ? QMColor::hairline.resolve() : QMColor::accent.resolve();
}

void BackendChip::setWorker(const Worker& worker)
{
    m_worker = worker;
    m_kind = kind(m_worker, m_localEngine);
    // The label may have changed length, so the layout has to ask for sizeHint() again; update()
    // alone would repaint at the old width.
    updateGeometry();
    update();
}

void BackendChip::setLocalEngine(const QString& engine)
{
    m_localEngine = engine;
    // The argument is the member itself, so setWorker() must not alter m_worker before it has
    // copied from its parameter.
    setWorker(m_worker);
}

double BackendChip::iconSide() const
{
    // The caption's small symbol scale.
    return std::round(QFontMetricsF(chipCaptionFont()).ascent());
}

QString BackendChip::shownLabel() const
{
    const double room = width() - 2 * kHorizontalPadding - iconSide() - kSpacing;
    // Flattened to one line before measuring, as in sizeHint(), so the width asked for fits the
    // text drawn. Room goes below zero in a very narrow chip and is held at 0.
    return QFontMetricsF(chipCaptionFont()).elidedText(oneLineForLayout(label(m_kind)), Qt::ElideRight, std::max(0.0, room));
}

QSize BackendChip::sizeHint() const
{
    if (m_kind.type == Kind::Type::none)
        return {0, 0};
    const QFontMetricsF metrics(chipCaptionFont());
    const double text = metrics.horizontalAdvance(oneLineForLayout(label(m_kind)));
    // Rounded up because a fraction too little elides the label: a chip needing 80.3 pixels asks
    // for 81.
    return {int(std::ceil(2 * kHorizontalPadding + iconSide() + kSpacing + text)),
            int(std::ceil(metrics.height() + 2 * kVerticalPadding))};
}

QSize BackendChip::minimumSizeHint() const
{
    if (m_kind.type == Kind::Type::none)
        return {0, 0};
    // Room for the icon and its padding; the label may be elided away entirely.
    return {int(std::ceil(2 * kHorizontalPadding + iconSide())), sizeHint().height()};
}

void BackendChip::paintEvent(QPaintEvent*)
{
    if (m_kind.type == Kind::Type::none || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 pixel outline on pixel centres and inside the widget. A chip
    // 20 high gets bounds from 0.5 to 19.5 and a radius of 9.5, which makes the ends half circles.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, fill(m_kind));
    painter.setPen(QPen(stroke(m_kind), 1));
    painter.drawPath(capsule);

    const QColor ink = foreground(m_kind);
    const double side = iconSide();
    const QRectF icon(kHorizontalPadding, (height() - side) / 2, side, side);
    painter.drawPixmap(icon.topLeft(), QMSymbols::pixmap(symbol(m_kind), ink, side, QMSymbols::pixelRatio(painter)));
    painter.setFont(chipCaptionFont());
    painter.setPen(ink);
    // The width equals the room shownLabel() elides to: both take off two paddings, the icon and
    // one gap.
    const QRectF text(icon.right() + kSpacing, 0, width() - icon.right() - kSpacing - kHorizontalPadding, height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownLabel());
}

} // namespace quillmar::ui

#include "moc_BackendChip.cpp"
