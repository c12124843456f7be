/*
 * Builds a styled terminal view and the coordinator that links it to one session. Output passes
 * the worker and session filter, is queued to a later turn of the event loop, and is then either
 * held while the history loads or fed to the view. When the history arrives it is fed first,
 * followed by the held chunks it does not contain. A generation number, raised by each replay and
 * by dismantling, lets a replay that finishes late see that it is out of date. In the other
 * direction the view reports input, sizes, links and copies to the coordinator as its delegate.
 */
#include "QuillmarCompanion/Views/Terminal/TerminalSurface.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace quillmar::terminalviews {

ui::VTermView* TerminalSurface::makeView(QWidget* parent) const
{
    // Has no parent until attach() hands it to the view, which then deletes it.
    auto* coordinator = new Coordinator(*this);
    auto* view = new ui::VTermView(QRect(), parent);
    coordinator->attach(view);

    const auto& c = kColours;
    view->setBackgroundColor(c[0]);
    view->setForegroundColor(c[1]);
    view->setCursorColor(c[2]);
    view->setCursorTextColor(c[3]);
    view->setSelectionColor(c[4]);
    view->setBoldTextColor(c[5]);
    view->setBellFlashes(false);
    view->installPalette(kPalette);
    view->setCursorStyle(kCursorStyle);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(kFontPixelSize);
    font.setWeight(QFont::Normal);
    view->setTerminalFont(font);

    // Subscribing comes before the replay, so output produced while the history loads is caught
    // and held instead of lost.
    coordinator->subscribe(output);
    coordinator->startReplay(replay);

    // Once the panel has placed the view, it takes the keyboard.
    QTimer::singleShot(0, view, [view] {
        // The view is the timer's context, so the call is dropped if the view is deleted first.
        if (view->parentWidget() != nullptr || view->isVisible())
            view->setFocus(Qt::OtherFocusReason);
    });
    return view;
}

TerminalSurface::Coordinator::Coordinator(const TerminalSurface& surface)
    : m_workerID(surface.workerID)
    , m_sessionID(surface.sessionID)
    , m_onInput(surface.onInput)
    , m_onResize(surface.onResize)
{
}

TerminalSurface::Coordinator::~Coordinator() { dismantle(); }

void TerminalSurface::Coordinator::attach(ui::VTermView* view)
{
    m_view = view;
    setParent(view);
    view->setDelegate(this);
}

void TerminalSurface::Coordinator::subscribe(const OutputSubject& output)
{
    // Cuts any earlier connection, so a repeated call does not feed each chunk twice.
    QObject::disconnect(m_cancellable);
    m_cancellable = {};
    if (!output)
        return;
    m_cancellable = output(this, [this](const TerminalChunk& chunk) {
        // The subject carries the output of all terminals; filtering here saves queueing copies of
        // foreign chunks.
        if (chunk.workerID != m_workerID || chunk.sessionID != m_sessionID)
            return;
        // Handed over on a later turn, in the order emitted.
        QMetaObject::invokeMethod(this, [this, chunk] { deliver(chunk); }, Qt::QueuedConnection);
    });
}

void TerminalSurface::Coordinator::deliver(const TerminalChunk& chunk)
{
    // A chunk queued before dismantle() can still arrive after it; the cleared connection is what
    // stops it here.
    if (m_view.isNull() || chunk.data.isEmpty() || !m_cancellable)
        return;
    if (m_replayPending) {
        m_held.append(chunk);
        return;
    }
    m_view->feed(chunk.data);
}

void TerminalSurface::Coordinator::startReplay(Replay replay)
{
    const quint64 generation = ++m_seedGeneration;
    m_held.clear();
    if (!replay) {
        m_replayPending = false;
        m_seeding.reset();
        return;
    }
    // Set before seed() is called, because seed() runs at once and clears the flag itself if the
    // replay finishes without suspending.
    m_replayPending = true;
    m_seeding.emplace(seed(std::move(replay), generation));
}

QCoro::Task<> TerminalSurface::Coordinator::seed(Replay replay, quint64 generation)
{
    // The coordinator may be deleted during the await, so members are touched afterwards only once
    // this pointer has been checked.
    const QPointer<Coordinator> self(this);
    QList<TerminalChunk> chunks;
    try {
        chunks = co_await replay();
    } catch (const std::exception&) {
        // No history to show: live output alone.
        chunks.clear();
    }
    if (self.isNull() || generation != m_seedGeneration)
        co_return;
    m_replayPending = false;
    // If the history ends at 7 and chunks 7 and 8 were held, only 8 is fed. An empty history
    // leaves this unset, and all held chunks are fed.
    std::optional<quint64> lastSeq;
    for (const TerminalChunk& chunk : chunks)
        lastSeq = std::max(lastSeq.value_or(0), chunk.seq);
    for (const TerminalChunk& chunk : chunks) {
        if (m_view.isNull() || chunk.data.isEmpty())
            break;
        m_view->feed(chunk.data);
    }
    const QList<TerminalChunk> held = std::exchange(m_held, {});
    for (const TerminalChunk& chunk : held) {
        if (m_view.isNull())
            break;
        if (!lastSeq || chunk.seq > *lastSeq)
            m_view->feed(chunk.data);
    }
}

void TerminalSurface::Coordinator::dismantle()
{
    QObject::disconnect(m_cancellable);
    m_cancellable = {};
    // A replay still being awaited may resume later; the new number makes it return before it
    // feeds anything.
    ++m_seedGeneration;
    m_seeding.reset();
    m_replayPending = false;
    m_held.clear();
}

void TerminalSurface::Coordinator::sizeChanged(ui::VTermView&, int columns, int rows)
{
    // The last size starts at -1 × -1, so the first real size is reported; after 80 × 24, another
    // 80 × 24 is not.
    if (columns < 1 || rows < 1 || (columns == m_lastCols && rows == m_lastRows))
        return;
    m_lastCols = columns;
    m_lastRows = rows;
    if (m_onResize)
        m_onResize(columns, rows);
}

void TerminalSurface::Coordinator::send(ui::VTermView&, const QByteArray& bytes)
{
    if (m_onInput)
        m_onInput(bytes);
}

void TerminalSurface::Coordinator::requestOpenLink(ui::VTermView&, const QString& link)
{
    const QUrl url(link);
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https")) {
        QDesktopServices::openUrl(url);
        return;
    }
    if (scheme != QLatin1StringView("file"))
        return;
    const QString host = url.host();
    // A file link that names another host does not refer to a local path.
    if (!host.isEmpty() && host != QLatin1StringView("localhost"))
        return;
    const QFileInfo target(url.path());
    if (url.path().isEmpty() || !target.isAbsolute() || !target.exists())
        return;
    // For /tmp/logs/run.txt this opens /tmp/logs.
    QDesktopServices::openUrl(QUrl::fromLocalFile(target.absolutePath()));
}

void TerminalSurface::Coordinator::clipboardCopy(ui::VTermView&, const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on conversion to QString, so the explicit type is needed for hasError() to
    // see the result.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace quillmar::terminalviews

#include "moc_TerminalSurface.cpp"
