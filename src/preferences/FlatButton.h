#pragma once

#include <QPushButton>

namespace plimsy {

// A flat push button (a link, a quiet "Quit") that still shows when it has the keyboard: Fusion draws the
// focus frame only as part of a button's bevel, which a flat button lacks, so this one draws the style's
// focus frame itself.
class FlatButton : public QPushButton
{
    Q_OBJECT

public:
    explicit FlatButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Q_DISABLE_COPY_MOVE(FlatButton)
};

} // namespace plimsy
