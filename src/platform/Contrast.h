#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>

class QWidget;

namespace plimsy {

// The least contrast a symbol needs to be made out, and the least for text to be read.
inline constexpr qreal SymbolContrast = 3.0;
inline constexpr qreal TextContrast = 4.5;
// What a drawn symbol or line is made to: a little to spare, so that scaling, antialiasing and rounding to 8-bit
// channels cannot take it under SymbolContrast.
inline constexpr qreal DrawnSymbolContrast = SymbolContrast + 0.1;
// The colour small text needs for its drawn glyphs to read at TextContrast: anti-aliased thin strokes never
// reach their colour's full strength at any pixel.
inline constexpr qreal SmallTextContrast = 5.0;

// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white).
qreal contrastRatio(const QColor &first, const QColor &second);

// `ink` (laid over `background` when translucent), made lighter or darker in its own hue until it
// stands at least `least` against `background`.
QColor legibleOn(const QColor &ink, const QColor &background, qreal least = SymbolContrast);
// `ink` made to stand at `least` on the `ground` colour of `palette` in both the active and the inactive state: a
// symbol drawn once shows in either.
QColor legibleInEitherState(const QColor &ink,
                            const QPalette &palette,
                            QPalette::ColorRole ground = QPalette::Window,
                            qreal least = SymbolContrast);
// The same for text (a status line, a link, a secondary line): at least TextContrast, with a little to spare so
// that rounding to 8-bit channels cannot take it under.
QColor readableTextOn(const QColor &ink, const QColor &background);

// The palette with the colours of secondary text (the placeholder colour) and of links, visited or not,
// readable as text on the window and in fields, active or not, and selected text on the selection: styles make
// the placeholder the text at half strength, under 4:1 on a light window, and dark schemes keep light-window link
// colours. Disabled text stands at 3:1 on what it is drawn on: some schemes make it invisible.
QPalette withReadableTextColours(QPalette palette);

// Gives every window those readable colours on top of the palette the platform gives it, when it shows
// and again on every change (a theme, a dark scheme). The application's palette is left alone: set, it
// would no longer follow the desktop's. A widget inside a window that a desktop theme gave the desktop's palette
// as its own goes back to inheriting its window's. A tool tip's text is made readable on its ground as it shows.
// Installed on the application object.
class ReadableTextColours : public QObject
{
    Q_OBJECT

public:
    explicit ReadableTextColours(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(QWidget *window);
    void readableTip(QWidget *tip);
    void inheritAgain(QWidget *widget);
    void release(QWidget *widget);

    bool m_applying = false;

    Q_DISABLE_COPY_MOVE(ReadableTextColours)
};

} // namespace plimsy
