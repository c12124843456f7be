#pragma once
// The header row of a collapsible folder of workers: a chevron (turned down when expanded), a
// tinted icon tile, the title with an optional subtitle, and an optional count badge ("12000",
// never grouped). The caller owns the open state and the rows: the header reports a click (or
// Space) through `activated`. One accessible button: "Builds, 3 items, Nightly", with the hint
// "Collapses the folder" or "Expands the folder".
//
// `TreeConnector` indents a row by `indent` and draws, behind it in the hairline colour, the
// spine at `indent` × 0.46 (stopping at mid-height for a parent's last child) and, for a direct
// child, an elbow into the row that stops 2 short of it.

#include "QuillmarUI/Components/PaintedElement.h"

#include <QColor>
#include <QPainterPath>

#include <optional>

namespace quillmar::ui {

class QMFolderHeader final : public PaintedElement {
    Q_OBJECT
public:
    static constexpr double kSpacing = 8;
    static constexpr double kPadding = 8;
    static constexpr double kTile = 28;
    static constexpr double kChevronBox = 12;

    QMFolderHeader(QString title, std::optional<QString> subtitle, std::optional<qint64> count, QColor tint,
                   QString systemImage, bool isExpanded, QWidget* parent = nullptr);

    [[nodiscard]] static QString spokenLabel(const QString& title, const std::optional<QString>& subtitle,
                                             std::optional<qint64> count);
    [[nodiscard]] static QString hint(bool isExpanded);

    void setExpanded(bool isExpanded);
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    // The count as drawn; none without a count.
    [[nodiscard]] std::optional<QString> countText() const;

    [[nodiscard]] QString accessibleLabel() const override { return spokenLabel(m_title, m_subtitle, m_count); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_title;
    std::optional<QString> m_subtitle;
    std::optional<qint64> m_count;
    QColor m_tint;
    QString m_systemImage;
    bool m_expanded;
    bool m_pressed = false;
};

class TreeConnector final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kSpineShare = 0.46;
    static constexpr double kLineWidth = 1.5;
    static constexpr double kElbowGap = 2;

    // Takes `content` as its child, laid out `indent` from the leading edge.
    TreeConnector(QWidget* content, bool isLast, bool elbow, double indent, QWidget* parent = nullptr);

    // The spine and elbow in the drawing area `area`.
    [[nodiscard]] static QPainterPath shape(const QRectF& area, bool isLast, bool elbow, double spineX);

    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content;
    bool m_isLast;
    bool m_elbow;
    double m_indent;
};

} // namespace quillmar::ui
