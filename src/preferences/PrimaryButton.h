#pragma once

#include <QPushButton>

namespace plimsy {

// A push button that, while it is its window's enabled default button, is drawn filled with the accent colour,
// so that the default stands apart from the keyboard focus, which styles draw as a ring on a button, often
// the same ring they draw for the default. Focused, it carries a ring of its own inside the fill.
class PrimaryButton : public QPushButton
{
    Q_OBJECT

public:
    explicit PrimaryButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Q_DISABLE_COPY_MOVE(PrimaryButton)
};

} // namespace plimsy
