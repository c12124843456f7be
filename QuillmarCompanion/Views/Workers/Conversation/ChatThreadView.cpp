#include "QuillmarCompanion/Views/Workers/Conversation/ChatThreadView.h"

#include "QuillmarCompanion/Views/Workers/Conversation/ChatBubble.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"
#include "QuillmarCompanion/Views/Workers/Models/ConversationModel.h"

#include "QuillmarUI/Components/KeptScrollBar.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QFontMetrics>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillmar::workerviews {

namespace {

// How far beyond the visible part rows are built, in pixels.
constexpr int kBuildMargin = 240;
// Measuring may move rows; a few passes settle it.
constexpr int kLayoutPasses = 4;
// Bubbles kept for rows coming into the built range: a message more at the bottom usually
// takes the one that scrolled away at the top, whoever wrote either.
constexpr size_t kSpareBubbles = 4;

} // namespace

ChatThreadView::ChatThreadView(ui::QMEnvironment& environment, const QString& bottomAnchor, QWidget* parent)
    : QAbstractScrollArea(parent), m_environment(environment), m_bar(new ui::KeptScrollBar(Qt::Vertical, this)),
      m_anchor(new QWidget(viewport()))
{
    // Repainted on every change of the range: kept as painted while it looks the same.
    setVerticalScrollBar(m_bar);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    m_anchor->setObjectName(bottomAnchor);
    const QFontMetrics body(WorkerFonts::body());
    m_averageCharWidth = body.averageCharWidth();
    m_bodyLineSpacing = body.lineSpacing();
    m_labelHeight = QFontMetrics(WorkerFonts::footnoteSmallCaps()).height();
    m_anchor->setFixedHeight(1);
    m_anchor->setAttribute(Qt::WA_TransparentForMouseEvents);
    verticalScrollBar()->setSingleStep(20);
    m_scroll.setStartValue(0.0);
    m_scroll.setEndValue(1.0);
    m_scroll.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The bottom may move while rows are measured on the way: aim at where it is now.
        const int target = verticalScrollBar()->maximum();
        verticalScrollBar()->setValue(m_scrollFrom + int(std::lround((target - m_scrollFrom) * value.toDouble())));
    });
    connect(&m_scroll, &QVariantAnimation::finished, this, [this] {
        m_followBottom = false;
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    });
}

void ChatThreadView::setModel(ConversationModel* model)
{
    if (m_model)
        m_model->disconnect(this);
    m_model = model;
    if (m_model) {
        connect(m_model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) { rowsInserted(first, last); });
        connect(m_model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) { rowsRemoved(first, last); });
        connect(m_model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& first, const QModelIndex& last) { rowsChanged(first.row(), last.row()); });
        connect(m_model, &QAbstractItemModel::rowsMoved, this, &ChatThreadView::resync);
        // A thread of another length scrolls to its bottom, once for the whole change.
        connect(m_model, &ConversationModel::threadReplaced, this, [this](int before) {
            const bool due = std::exchange(m_layoutDue, false);
            if (before != int(m_rows.size()))
                countChanged();
            else if (due)
                relayout();
        });
        connect(m_model, &QAbstractItemModel::modelReset, this, &ChatThreadView::resync);
        connect(m_model, &QObject::destroyed, this, [this] {
            m_model = nullptr;
            resync();
        });
    }
    resync();
}

const QList<ChatMessage>& ChatThreadView::messages() const
{
    static const QList<ChatMessage> none;
    return m_model ? m_model->rows() : none;
}

ChatThreadView::Row ChatThreadView::freshRow(const ChatMessage& message, int width) const
{
    Row row{message.id};
    const auto measured = m_measured.constFind(message.id);
    if (measured != m_measured.cend() && measured->width == width && measured->text == ChatBubble::bodyText(message.body)) {
        row.height = measured->height;
        row.measured = true;
    } else {
        row.height = estimate(message, width);
    }
    return row;
}

void ChatThreadView::resync()
{
    const QList<ChatMessage>& shown = messages();
    QHash<QUuid, ChatBubble*> kept;
    for (Row& row : m_rows) {
        if (row.bubble)
            kept.insert(row.id, row.bubble);
    }
    const int width = columnWidth();
    m_rows.clear();
    m_topsFrom = 0;
    m_rows.reserve(size_t(shown.size()));
    for (const ChatMessage& message : shown) {
        Row row = freshRow(message, width);
        if (ChatBubble* bubble = kept.take(message.id)) {
            // A bubble shows one message as it was built: a changed one is built again.
            if (bubble->message() == message)
                row.bubble = bubble;
            else
                bubble->deleteLater();
        }
        m_rows.push_back(row);
    }
    for (ChatBubble* bubble : std::as_const(kept)) {
        bubble->hide();
        bubble->deleteLater();
    }
    relayout();
}

void ChatThreadView::rowsInserted(int first, int last)
{
    const QList<ChatMessage>& shown = messages();
    const int width = columnWidth();
    std::vector<Row> added;
    added.reserve(size_t(last - first + 1));
    for (int i = first; i <= last; ++i)
        added.push_back(freshRow(shown.at(i), width));
    m_rows.insert(m_rows.begin() + first, added.begin(), added.end());
    m_topsFrom = std::min(m_topsFrom, size_t(first));
    layoutAfterRows();
}

void ChatThreadView::rowsRemoved(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        if (ChatBubble* bubble = m_rows[size_t(i)].bubble) {
            bubble->hide();
            bubble->deleteLater();
        }
    }
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    m_topsFrom = std::min(m_topsFrom, size_t(first));
    layoutAfterRows();
}

void ChatThreadView::rowsChanged(int first, int last)
{
    const QList<ChatMessage>& shown = messages();
    const int width = columnWidth();
    for (int i = first; i <= last; ++i) {
        Row& row = m_rows[size_t(i)];
        if (row.bubble) {
            row.bubble->hide();
            row.bubble->deleteLater();
        }
        row = freshRow(shown.at(i), width);
    }
    m_topsFrom = std::min(m_topsFrom, size_t(first));
    layoutAfterRows();
}

void ChatThreadView::layoutAfterRows()
{
    // Within one new thread's announcements the rows are laid out once, when it is all in.
    if (m_model && m_model->editing()) {
        m_layoutDue = true;
        return;
    }
    relayout();
}

void ChatThreadView::countChanged()
{
    if (m_shownOnce)
        startScrollToBottom();
    else
        relayout();
}

void ChatThreadView::scrollToBottom()
{
    // The bar is judged once, at the bottom, not at every range the layout passes through.
    const ui::KeptScrollBar::Changes held(*m_bar);
    m_scroll.stop();
    m_followBottom = true;
    relayout();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_followBottom = false;
}

void ChatThreadView::startScrollToBottom()
{
    const int milliseconds = m_environment.reduceMotion() ? 0 : m_environment.milliseconds(kScrollSeconds);
    if (milliseconds <= 0 || !isVisible()) {
        scrollToBottom();
        return;
    }
    m_scroll.stop();
    m_followBottom = true;
    relayout();
    m_scrollFrom = verticalScrollBar()->value();
    m_scroll.setDuration(milliseconds);
    m_scroll.start();
}

QList<ChatBubble*> ChatThreadView::builtBubbles() const
{
    QList<ChatBubble*> out;
    for (const Row& row : m_rows) {
        if (row.bubble)
            out.append(row.bubble);
    }
    return out;
}

int ChatThreadView::contentHeight() const
{
    return m_tops.empty() ? 2 * kPadding + 1 : m_tops.back() + 1 + kPadding;
}

bool ChatThreadView::isAtBottom() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

int ChatThreadView::columnWidth() const
{
    return std::clamp(viewport()->width() - 2 * kPadding, 1, kMaxColumnWidth);
}

int ChatThreadView::estimate(const ChatMessage& message, int width) const
{
    // Until it is built, a row counts as its author line and the body's characters wrapped
    // at an average advance; measuring corrects it.
    const QString text = ChatBubble::bodyText(message.body);
    const int column = std::max(1, width - ChatBubble::kSymbolBox - ChatBubble::kSpacing);
    const double perLine = std::max(1.0, double(column) / std::max(1, m_averageCharWidth));
    int lines = 0;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        lines += std::max(1, int(std::ceil(double(end - start) / perLine)));
        start = end + 1;
    }
    return m_labelHeight + ChatBubble::kLabelSpacing + lines * m_bodyLineSpacing;
}

void ChatThreadView::recomputeOffsets()
{
    // The rows above the first one whose height changed (or that came or went) keep their tops.
    m_tops.resize(m_rows.size() + 1);
    const size_t from = std::min(m_topsFrom, m_rows.size());
    int top = from == 0 ? kPadding : m_tops[from];
    for (size_t i = from; i < m_rows.size(); ++i) {
        m_tops[i] = top;
        top += m_rows[i].height + kSpacing;
    }
    // The anchor follows the last row, a spacing below it.
    m_tops[m_rows.size()] = top;
    m_topsFrom = m_rows.size();
}

void ChatThreadView::updateRange()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

void ChatThreadView::relayout()
{
    if (m_laying)
        return;
    const ui::KeptScrollBar::Changes held(*m_bar);
    m_laying = true;
    const int width = columnWidth();
    // The rows that have a bubble as the layout starts: the ones that leave the built range
    // keep theirs until the range has settled, so a row that a later pass brings back (a
    // measure came out lower than its estimate) still has its bubble; a row that comes takes
    // one of theirs meanwhile, the farthest from the range first.
    std::vector<size_t> holding;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].bubble)
            holding.push_back(i);
    }
    size_t begin = 0;
    size_t end = 0;
    for (int pass = 0; pass < kLayoutPasses; ++pass) {
        recomputeOffsets();
        updateRange();
        if (m_followBottom && !(m_scroll.state() == QAbstractAnimation::Running))
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        const int value = verticalScrollBar()->value();
        const int from = value - kBuildMargin;
        const int to = value + viewport()->height() + kBuildMargin;
        // The first row whose bottom reaches the built range, and the first below it.
        const auto first = std::upper_bound(m_tops.begin(), m_tops.end() - 1, from,
                                            [](int y, int top) { return y < top; });
        begin = size_t(std::max<std::ptrdiff_t>(0, (first - m_tops.begin()) - 1));
        end = size_t(std::upper_bound(m_tops.begin() + std::ptrdiff_t(begin), m_tops.end() - 1, to) - m_tops.begin());
        int shiftAbove = 0;
        bool changed = false;
        for (size_t i = begin; i < end; ++i) {
            Row& row = m_rows[i];
            if (!row.bubble) {
                row.bubble = handOn(messages().at(qsizetype(i)), width, holding, begin, end);
                holding.push_back(i);
            }
            if (!row.measured || m_measured.value(row.id).width != width) {
                const int height = row.bubble->heightForWidth(width);
                m_measured.insert(row.id, {ChatBubble::bodyText(messages().at(qsizetype(i)).body), width, height});
                if (height != row.height) {
                    if (m_tops[i] + row.height <= value)
                        shiftAbove += height - row.height;
                    row.height = height;
                    m_topsFrom = std::min(m_topsFrom, i);
                    changed = true;
                }
                row.measured = true;
            }
        }
        if (!changed)
            break;
        // Rows above the visible part that grew or shrank keep what is shown in place.
        if (shiftAbove != 0 && !m_followBottom) {
            recomputeOffsets();
            updateRange();
            verticalScrollBar()->setValue(value + shiftAbove);
        }
    }
    recomputeOffsets();
    updateRange();
    if (m_followBottom && !(m_scroll.state() == QAbstractAnimation::Running))
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    // The rows outside the range the last pass built give their bubbles up.
    for (const size_t i : holding) {
        Row& row = m_rows[i];
        if (row.bubble && (i < begin || i >= end)) {
            retire(row.bubble);
            row.bubble = nullptr;
        }
    }
    placeRows(begin, end);
    // A bubble handed from a row that left to one that came within this layout (a message more
    // at the bottom takes the one that scrolled away at the top) moved without being hidden and
    // shown again; the spares left over go out of sight now.
    for (ChatBubble* spare : m_spare) {
        if (!spare->isHidden())
            spare->hide();
    }
    m_laying = false;
}

ChatBubble* ChatThreadView::handOn(const ChatMessage& message, int width, const std::vector<size_t>& holding,
                                   size_t begin, size_t end)
{
    // The farthest row outside [begin, end) whose bubble may show this message.
    Row* farthest = nullptr;
    size_t distance = 0;
    for (const size_t i : holding) {
        Row& row = m_rows[i];
        if (!row.bubble || (i >= begin && i < end) || !row.bubble->canTake())
            continue;
        const size_t away = i < begin ? begin - i : i - end + 1;
        if (away > distance) {
            farthest = &row;
            distance = away;
        }
    }
    if (!farthest)
        return bubbleFor(message, width);
    ChatBubble* bubble = std::exchange(farthest->bubble, nullptr);
    bubble->take(message, width);
    return bubble;
}

void ChatThreadView::retire(ChatBubble* bubble)
{
    // A spare is hidden once the layout is done, unless a row of the same layout took it.
    if (m_spare.size() < kSpareBubbles && bubble->canTake()) {
        m_spare.push_back(bubble);
        return;
    }
    bubble->hide();
    bubble->deleteLater();
}

ChatBubble* ChatThreadView::bubbleFor(const ChatMessage& message, int width)
{
    const auto spare = std::find_if(m_spare.begin(), m_spare.end(),
                                    [](const ChatBubble* bubble) { return bubble->canTake(); });
    ChatBubble* bubble = nullptr;
    if (spare != m_spare.end()) {
        bubble = *spare;
        m_spare.erase(spare);
        bubble->take(message, width);
    } else {
        bubble = new ChatBubble(m_environment, message, width, viewport());
    }
    bubble->show();
    return bubble;
}

void ChatThreadView::placeRows(size_t begin, size_t end)
{
    const int value = verticalScrollBar()->value();
    const int width = columnWidth();
    // A scroll moves the bubbles that stay by one step: the viewport moves its children at once,
    // and only what is not where it belongs then (a bubble that came, rows that moved within the
    // content) is placed one by one.
    if (isVisible()) {
        for (size_t i = begin; i < end; ++i) {
            if (ChatBubble* bubble = m_rows[i].bubble; bubble && bubble->isVisible()) {
                if (const int step = m_tops[i] - value - bubble->y(); step != 0)
                    viewport()->scroll(0, step);
                break;
            }
        }
    }
    for (size_t i = begin; i < end; ++i) {
        if (ChatBubble* bubble = m_rows[i].bubble) {
            const QRect place(kPadding, m_tops[i] - value, width, m_rows[i].height);
            if (bubble->geometry() != place)
                bubble->setGeometry(place);
        }
    }
    const QRect anchor(kPadding, m_tops.back() - value, width, 1);
    if (m_anchor->geometry() != anchor)
        m_anchor->setGeometry(anchor);
}

void ChatThreadView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const bool atBottom = isAtBottom();
    if (atBottom)
        m_followBottom = true;
    relayout();
    if (atBottom && !(m_scroll.state() == QAbstractAnimation::Running))
        m_followBottom = false;
}

void ChatThreadView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        scrollToBottom();
    }
}

void ChatThreadView::scrollContentsBy(int, int)
{
    if (m_laying)
        return;
    relayout();
}

} // namespace quillmar::workerviews

#include "moc_ChatThreadView.cpp"
