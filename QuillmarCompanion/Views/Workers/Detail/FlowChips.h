#pragma once
// A wrapping row of small capsules, one per text in the given order, laid out by `FlowLayout`
// 8 apart in both directions. Each chip is its text (caption, monospaced, secondary ink) on the
// surface colour with a hairline inside its outline. The texts come from outside: plain, on
// one line.

#include <QStringList>
#include <QWidget>

namespace quillmar::workerviews {

class FlowLayout;

class FlowChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 8;
    static constexpr int kVerticalPadding = 2;

    explicit FlowChip(QString text, QWidget* parent = nullptr);
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

class FlowChips final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kSpacing = 8;

    explicit FlowChips(QStringList items, QWidget* parent = nullptr);
    [[nodiscard]] const QStringList& items() const { return m_items; }
    [[nodiscard]] QList<FlowChip*> chips() const;
    [[nodiscard]] FlowLayout* flow() const { return m_flow; }

private:
    QStringList m_items;
    FlowLayout* m_flow;
};

} // namespace quillmar::workerviews
