#include "adapters/Terminal/TerminalSignalTap.h"

#include "adapters/Terminal/TerminalSignalOSC.h"
#include "models/Foundation/Logging.h"

#include <QObject>
#include <QThread>
#include <QVarLengthArray>

#include <cstring>

QUILLMAR_LOGGING_CATEGORY(lcTerminalSignalTap, QUILLMAR_LOG_COMPANION, "terminal-signal-tap")

namespace quillmar::terminal {

namespace {

struct ControlByte {
    static constexpr char escape = 0x1b;
    static constexpr char bell = 0x07;
    // Cancel and substitute end any sequence without carrying it out.
    static constexpr char cancel = 0x18;
    static constexpr char substitute = 0x1a;
};

// The one thread every tap reads on; it stops when the process ends.
class TapThread {
public:
    TapThread()
    {
        m_thread.setObjectName(QStringLiteral("quillmar.terminal-signal-tap"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }
    ~TapThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    TapThread(const TapThread&) = delete;
    TapThread& operator=(const TapThread&) = delete;

    [[nodiscard]] QObject* context() { return &m_context; }

    static TapThread& shared()
    {
        static TapThread thread;
        return thread;
    }

private:
    QThread m_thread;
    QObject m_context;
};

// The payload's text as UTF-16, in `ascii` when every byte is ASCII (nearly always: a
// signal is read for every few kilobytes of output, and a string of its own would cost an
// allocation each time), else in `decoded`; none when the bytes are not UTF-8.
[[nodiscard]] std::optional<QStringView> strictUtf8(QByteArrayView bytes, QVarLengthArray<char16_t, 256>& ascii,
                                                   QString& decoded)
{
    ascii.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            if (!bytes.isValidUtf8())
                return std::nullopt;
            decoded = QString::fromUtf8(bytes);
            return QStringView(decoded);
        }
        ascii[i] = c;
    }
    return QStringView(ascii.constData(), ascii.size());
}

[[nodiscard]] bool isFinal(unsigned char c)
{
    return c >= 0x40 && c <= 0x7e;
}

[[nodiscard]] bool isIntermediate(unsigned char c)
{
    return c >= 0x20 && c <= 0x2f;
}

// A control inside an escape sequence is carried out and the sequence goes on; cancel and
// substitute end it.
[[nodiscard]] bool isControl(unsigned char c)
{
    return c < 0x20 && c != ControlByte::cancel && c != ControlByte::substitute;
}

} // namespace

TerminalSignalTap::TerminalSignalTap(Emit emit) : m_scanner(std::make_shared<TerminalSignalScanner>(std::move(emit))) {}

TerminalSignalTap::~TerminalSignalTap() = default;

void TerminalSignalTap::feed(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    QMetaObject::invokeMethod(
        TapThread::shared().context(),
        [scanner = std::weak_ptr<TerminalSignalScanner>(m_scanner), bytes = std::move(bytes)] {
            const auto alive = scanner.lock();
            if (!alive)
                return;
            try {
                alive->feed(bytes);
            } catch (const std::exception& error) {
                qCWarning(lcTerminalSignalTap) << "feed: a chunk could not be read:" << error.what();
            } catch (...) {
                qCWarning(lcTerminalSignalTap) << "feed: a chunk could not be read";
            }
        },
        Qt::QueuedConnection);
}

TerminalSignalScanner::TerminalSignalScanner(TerminalSignalTap::Emit emit) : m_emit(std::move(emit)) {}

void TerminalSignalScanner::feed(QByteArrayView bytes)
{
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        switch (m_state) {
        case State::ground: {
            // Plain output is nearly all of it: only an escape can begin a sequence.
            const void* escape = std::memchr(at, ControlByte::escape, static_cast<size_t>(end - at));
            if (!escape)
                return;
            at = static_cast<const char*>(escape) + 1;
            m_state = State::escape;
            break;
        }
        case State::escape: {
            const auto c = static_cast<unsigned char>(*at++);
            if (c == '[')
                m_state = State::csi;
            else if (c == ']')
                enterOsc();
            else if (c == 'P' || c == 'X' || c == '^' || c == '_')
                m_state = State::string;
            else if (isIntermediate(c))
                m_state = State::escapeIntermediate;
            else if (c != ControlByte::escape && !isControl(c))
                m_state = State::ground;
            break;
        }
        case State::escapeIntermediate: {
            const auto c = static_cast<unsigned char>(*at++);
            if (c == ControlByte::escape)
                m_state = State::escape;
            else if (!isIntermediate(c) && !isControl(c))
                m_state = State::ground;
            break;
        }
        case State::csi: {
            const auto c = static_cast<unsigned char>(*at++);
            if (c == ControlByte::escape)
                m_state = State::escape;
            else if (isFinal(c) || c == ControlByte::cancel || c == ControlByte::substitute || c >= 0x80)
                m_state = State::ground;
            break;
        }
        case State::osc: {
            const char* stop = at;
            while (stop < end && *stop != ControlByte::bell && *stop != ControlByte::escape
                   && *stop != ControlByte::cancel && *stop != ControlByte::substitute)
                ++stop;
            // A payload that begins and ends in this chunk is read where it lies.
            const bool whole = stop < end && m_payload.isEmpty() && !m_overflow;
            if (!whole)
                appendPayload(QByteArrayView(at, stop - at));
            const QByteArrayView payload(at, stop - at);
            at = stop;
            if (at == end)
                return;
            const auto c = static_cast<unsigned char>(*at++);
            if (c == ControlByte::bell || c == ControlByte::escape) {
                // An escape ends the payload; with the backslash after it, it is the string
                // terminator, which the escape state then reads as a final byte.
                if (whole) {
                    if (payload.size() <= TerminalSignalTap::maxPayloadBytes)
                        dispatch(payload);
                } else {
                    endOsc();
                }
                m_state = c == ControlByte::escape ? State::escape : State::ground;
            } else {
                m_payload.truncate(0);
                m_overflow = false;
                m_state = State::ground;
            }
            break;
        }
        case State::string: {
            // Device-control and other strings carry nothing the tap reads.
            const auto c = static_cast<unsigned char>(*at++);
            if (c == ControlByte::escape)
                m_state = State::escape;
            else if (c == ControlByte::cancel || c == ControlByte::substitute)
                m_state = State::ground;
            break;
        }
        }
    }
}

void TerminalSignalScanner::enterOsc()
{
    m_state = State::osc;
    m_payload.truncate(0);
    m_overflow = false;
}

void TerminalSignalScanner::appendPayload(QByteArrayView bytes)
{
    if (m_overflow || bytes.isEmpty())
        return;
    if (m_payload.size() + bytes.size() > TerminalSignalTap::maxPayloadBytes) {
        m_overflow = true;
        m_payload.clear();
        return;
    }
    m_payload.append(bytes);
}

void TerminalSignalScanner::endOsc()
{
    if (!m_overflow)
        dispatch(m_payload);
    m_payload.truncate(0);
    m_overflow = false;
}

void TerminalSignalScanner::dispatch(QByteArrayView payload) const
{
    // The code is a few digits: read where it lies, without a search of the whole payload.
    qsizetype separator = 0;
    while (separator < payload.size() && separator < 4 && payload[separator] != ';')
        ++separator;
    const QByteArrayView code = payload.first(separator);
    enum class Code { none, workingFolder, notification, titledNotification };
    Code which = Code::none;
    if (code == QByteArrayView("7"))
        which = Code::workingFolder;
    else if (code == QByteArrayView("9"))
        which = Code::notification;
    else if (code == QByteArrayView("777"))
        which = Code::titledNotification;
    if (which == Code::none)
        return;
    const QByteArrayView rest = separator < payload.size() ? payload.sliced(separator + 1) : QByteArrayView();
    QVarLengthArray<char16_t, 256> ascii;
    QString decoded;
    const std::optional<QStringView> text = strictUtf8(rest, ascii, decoded);
    if (!text)
        return;
    std::optional<TerminalSignal::Kind> kind;
    switch (which) {
    case Code::workingFolder:
        kind = TerminalSignalOSC::kindFromOSC7(*text);
        break;
    case Code::notification:
        kind = TerminalSignalOSC::kindFromOSC9(*text);
        break;
    case Code::titledNotification:
        kind = TerminalSignalOSC::kindFromOSC777(*text);
        break;
    case Code::none:
        break;
    }
    if (kind && m_emit)
        m_emit(std::move(*kind));
}

} // namespace quillmar::terminal
