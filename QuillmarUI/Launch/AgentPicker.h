#pragma once
// A grid of agent tiles to pick the agent program a new worker runs: adaptive columns at
// least 104 wide, 8 apart, rows 8 apart. A tile shows the agent's symbol (19, semibold, in a
// frame 44 high; this build ships no logo artwork) above its name in the caption font, which
// shrinks to 0.85 before it is cut; the selected tile is drawn in the accent. The selection
// (an agent id, compared exactly) is the owner's: a press emits `picked` with the tile's id,
// the same id again for the selected tile, and the owner sets it back with `setSelection`.

#include "QuillmarUI/Launch/AdaptiveGrid.h"
#include "QuillmarUI/Launch/ChoiceTile.h"

#include "models/Catalog/AgentCatalog.h"

#include <QList>
#include <QWidget>

namespace quillmar::ui {

class QMEnvironment;
class AgentTile;

class AgentPicker final : public AdaptiveGrid {
    Q_OBJECT
public:
    static constexpr int kMinimumColumnWidth = 104;
    static constexpr int kSpacing = 8;

    AgentPicker(QMEnvironment& environment, QList<AgentOption> agents, QString selection, QWidget* parent = nullptr);

    [[nodiscard]] const QString& selection() const { return m_selection; }
    void setSelection(const QString& id);
    [[nodiscard]] const QList<AgentTile*>& tiles() const { return m_tiles; }
    // The tile of an agent id; none when no agent has it.
    [[nodiscard]] AgentTile* tile(const QString& id) const;
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void picked(const QString& id);

private:
    QList<AgentOption> m_agents;
    QString m_selection;
    QList<AgentTile*> m_tiles;
};

// One agent's tile; its accessible name is the agent's name.
class AgentTile final : public ChoiceButton {
    Q_OBJECT
public:
    static constexpr int kVerticalPadding = 8;
    static constexpr int kIconHeight = 44;
    static constexpr int kIconGap = 2;
    static constexpr double kSymbolSize = 19;
    static constexpr double kSmallestNameScale = 0.85;

    AgentTile(QMEnvironment& environment, AgentOption agent, QWidget* parent = nullptr);

    [[nodiscard]] const AgentOption& agent() const { return m_agent; }
    // The name's font: the caption font, shrunk toward 0.85 until the name fits `width`.
    [[nodiscard]] QFont nameFont(double width) const;
    [[nodiscard]] static int tileHeight();
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AgentOption m_agent;
};

} // namespace quillmar::ui
