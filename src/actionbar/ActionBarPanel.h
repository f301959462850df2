#pragma once

#include <QWidget>

class QLabel;
class QListView;

namespace plimsy {

class ActionBarSearchField;

// The palette's window: a frameless tool window on top of the others, with the search field, the list of
// commands and a line of key hints. It says when it loses activation.
class ActionBarPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int WindowWidth = 500;

    explicit ActionBarPanel(QWidget *parent = nullptr);

    // Where the panel's top-left corner goes on a screen with this free area: centred across it, its
    // lower edge 100 pixels above the middle, but never so high or low that the panel at `tallest`
    // (its height with the longest list, which it grows to downwards) leaves the area.
    static QPoint placement(const QRect &available, QSize size, int tallest);

    ActionBarSearchField *searchField() const { return m_searchField; }
    QListView *tableView() const { return m_tableView; }
    QLabel *hintLabel() const { return m_hintLabel; }

    // Lays the children out for a list of that height.
    void layoutForListHeight(int listHeight);
    // A list row's height and the space around the list (field, margins and hints), in the fonts of the moment:
    // the design's at the desktop's usual font, more at a larger one.
    int rowHeight() const;
    int chromeHeight() const;

Q_SIGNALS:
    void deactivated();
    // Also when the window manager closed it.
    void hidden();

protected:
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    static constexpr qreal CornerRadius = 12;

    void clipCorners();
    int searchFieldHeight() const;
    int hintLabelHeight() const;

    ActionBarSearchField *m_searchField;
    QListView *m_tableView;
    QLabel *m_hintLabel;
    bool m_wasActive = false;
    // No compositor blends the panel in: its corners are cut off and it is painted opaque.
    bool m_opaque = false;

    Q_DISABLE_COPY_MOVE(ActionBarPanel)
};

} // namespace plimsy
