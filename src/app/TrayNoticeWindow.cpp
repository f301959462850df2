/*
 * Times and builds a notice shown when no system tray host displays the status item. showIfNoHost
 * waits the delay, then decides at once, or, while the status item does not yet know whether a
 * host exists, sets a flag that the hostChanged handler turns into one decision later. decide
 * gives up when a host exists or the user opted out, waits while a first-run window is visible by
 * watching that window's Hide event, and otherwise shows the window. makeWindow lays out icon,
 * text and buttons in a scroll area, and sizeToText, called again on a font change, keeps the
 * window sized to its text.
 */
#include "app/TrayNoticeWindow.h"

#include "onboarding/OnboardingWidgets.h"
#include "platform/Clock.h"
#include "platform/FollowPalette.h"
#include "platform/ScreenRoom.h"
#include "platform/StatusItem.h"
#include "platform/UserDefaults.h"
#include "preferences/PreferencesWidgets.h"
#include "preferences/PrimaryButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace plimsy {

namespace {

// The width the text wraps at; with the icon and the body spacing it gives a content width of 420
// + 64 + 16 = 500 pixels.
constexpr int TextWidth = 420;
constexpr int IconSize = 64;
constexpr int BodySpacing = 16;

// Plain text, so characters in the message that look like markup are shown as written.
QLabel *paragraph(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The defaults reference binds here to the injected store or the standard one, since a reference
// member cannot be pointed elsewhere later.
TrayNoticeWindow::TrayNoticeWindow(StatusItem &statusItem, Services services, QObject *parent)
    : TrackedWindow(QStringLiteral("TrayNoticeWindow"), parent)
    , m_statusItem(statusItem)
    , m_services(std::move(services))
    , m_defaults(m_services.defaults ? *m_services.defaults : UserDefaults::standard())
{
    if (!m_services.sleeper) {
        m_services.sleeper = &Sleeper::system();
    }
    // A host appearing closes an open notice; any change of host, present or not, answers a check
    // left pending by showIfNoHost, and the flag is cleared first so that check decides only once.
    connect(&m_statusItem, &StatusItem::hostChanged, this, [this](bool hasHost) {
        if (hasHost) {
            close();
        }
        if (m_isAwaitingAnswer) {
            m_isAwaitingAnswer = false;
            decide();
        }
    });
}

QCoro::Task<> TrayNoticeWindow::showIfNoHost()
{
    // Lets the coroutine see that this object was destroyed during the sleep, so it touches no
    // member after that.
    QPointer self(this);
    co_await m_services.sleeper->sleep(Delay);
    if (!self) {
        co_return;
    }
    // A desktop slow to answer decides when its answer comes.
    if (m_statusItem.isHostKnown()) {
        decide();
    } else {
        m_isAwaitingAnswer = true;
    }
}

void TrayNoticeWindow::decide()
{
    // Checked each time decide runs, so a host that arrived or an opt-out set while waiting keeps
    // the notice closed.
    if (m_statusItem.hasHost() || m_defaults.boolValue(QLatin1String(DontShowKey))) {
        return;
    }
    // While a first-run window is on screen the notice waits; that window's Hide event, seen in
    // eventFilter, calls decide again. A different window replaces the watched one, and the same
    // window is never filtered twice.
    if (QWidget *firstRun = m_services.firstRunWindow ? m_services.firstRunWindow() : nullptr) {
        if (m_awaitedWindow != firstRun) {
            if (m_awaitedWindow) {
                m_awaitedWindow->removeEventFilter(this);
            }
            m_awaitedWindow = firstRun;
            firstRun->installEventFilter(this);
        }
        return;
    }
    showWindow();
}

void TrayNoticeWindow::sizeToText(QWidget *window) const
{
    // The designed text width, as tall as the text needs there; showing shrinks it to the screen.
    const int contentWidth = TextWidth + IconSize + BodySpacing;
    const QLayout *layout = window->layout();
    const QMargins margins = layout->contentsMargins();
    // At least the 500-pixel content width, widened when the button row's natural width is larger.
    const int width = std::max(contentWidth, m_buttons->sizeHint().width());
    // Measured beside a scroll bar: one shown for a moment while the window takes its size leaves the text that
    // narrow, and stays unless the text fits there too.
    const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
    // Example: at a width of 500 pixels with a 15-pixel scroll bar, the text's height is measured
    // at 485 pixels, so the window is tall enough even if the bar appears; the button row is
    // measured at the full 500.
    window->resize(width + margins.left() + margins.right(),
                   m_content->heightForWidth(width - bar) + layout->spacing() + m_buttons->heightForWidth(width)
                       + margins.top() + margins.bottom());
}

bool TrayNoticeWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The watch is dropped before decide runs, and decide is deferred by a zero timer so it runs
    // after the hide has finished. The QPointer turns null if the watched window is deleted, so
    // the comparison then fails instead of matching a freed widget.
    if (watched == m_awaitedWindow && event->type() == QEvent::Hide) {
        m_awaitedWindow->removeEventFilter(this);
        m_awaitedWindow = nullptr;
        // Once it is gone for good: the welcome window may follow the onboarding.
        QTimer::singleShot(0, this, &TrayNoticeWindow::decide);
    }
    return TrackedWindow::eventFilter(watched, event);
}

QString TrayNoticeWindow::advice() const
{
    // The flag only picks which of two fixed texts is shown; nothing here inspects the desktop.
    if (m_services.isGnome) {
        return QStringLiteral("This GNOME desktop has no system tray of its own. Install and turn on the "
                              "\"AppIndicator and KStatusNotifierItem Support\" extension (in the Extensions "
                              "app, or with your distribution's gnome-shell-extension-appindicator package).");
    }
    return QStringLiteral("No system tray runs on this desktop. Add the desktop's system tray (status notifier) "
                          "widget to one of its panels.");
}

std::unique_ptr<QWidget> TrayNoticeWindow::makeWindow()
{
    auto window = makeFrame(QStringLiteral("trayNoticeWindow"), QLatin1String(Title));
    // The text wraps to the window's width and scrolls when a small screen or a large font leaves no room.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("trayNoticeContent"));

    auto *icon = new QLabel(content);
    // Falls back to the style's information icon while the application has no window icon set.
    icon->setPixmap(QApplication::windowIcon().isNull()
                        ? window->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(IconSize)
                        : QApplication::windowIcon().pixmap(IconSize));
    icon->setAlignment(Qt::AlignTop);

    auto *heading = paragraph(QLatin1String(Title), content);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    QString meanwhile = QStringLiteral("Plimsy's icon appears as soon as a tray runs; there is no need to restart "
                                       "Plimsy. Until then, opening Plimsy again from the application list opens "
                                       "its command palette, where every menu command, server and site can be "
                                       "found and run.");
    // The hot key sentence is added only when a name exists at the time the window is made; a key
    // registered later does not change a window already made.
    if (const QString hotkey = m_services.hotkeyName ? m_services.hotkeyName() : QString(); !hotkey.isEmpty()) {
        meanwhile += QStringLiteral(" %1 opens it from any application.").arg(hotkey);
    }
    auto *adviceLabel = paragraph(advice(), content);
    adviceLabel->setObjectName(QStringLiteral("trayAdviceLabel"));

    auto *text = new QVBoxLayout;
    text->setSpacing(10);
    text->addWidget(heading);
    text->addWidget(adviceLabel);
    text->addWidget(paragraph(meanwhile, content));
    text->addStretch(1);
    auto *body = new QHBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(BodySpacing);
    body->addWidget(icon, 0, Qt::AlignTop);
    body->addLayout(text);

    auto *dontShow = new QCheckBox(QStringLiteral("Don't show this again"), window.get());
    dontShow->setObjectName(QStringLiteral("dontShowAgainCheckBox"));
    // Starts from the stored choice, and every toggle is written at once, so the opt-out holds
    // however the window is closed.
    dontShow->setChecked(m_defaults.boolValue(QLatin1String(DontShowKey)));
    connect(dontShow, &QCheckBox::toggled, this, [this](bool checked) {
        m_defaults.setValue(QLatin1String(DontShowKey), checked);
    });
    auto *openPalette = new QPushButton(QStringLiteral("Open Command Palette"), window.get());
    openPalette->setObjectName(QStringLiteral("openCommandPaletteButton"));
    // Disabled when no callback was given, so the click handler below never calls an empty
    // function.
    openPalette->setEnabled(static_cast<bool>(m_services.openActionBar));
    connect(openPalette, &QPushButton::clicked, this, [this] {
        close();
        m_services.openActionBar();
    });
    auto *ok = new PrimaryButton(QStringLiteral("OK"), window.get());
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TrayNoticeWindow::close);
    auto *answers = new QWidget(window.get());
    auto *answerRow = new QHBoxLayout(answers);
    answerRow->setContentsMargins(0, 0, 0, 0);
    answerRow->addWidget(openPalette);
    answerRow->addWidget(ok);
    // Under the check box where a large font leaves no room beside it.
    QWidget *buttons = makeStackingRow(dontShow, answers, window.get(), Qt::AlignRight);
    // Tab moves from the check box to the palette button to OK, the reading order, whether or not
    // the row stacks.
    QWidget::setTabOrder(dontShow, openPalette);
    QWidget::setTabOrder(openPalette, ok);

    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(18);
    QScrollArea *scroll = makeScrollArea(content, window.get());
    scroll->setObjectName(QStringLiteral("trayNoticeScrollArea"));
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);
    // Kept so sizeToText can measure them; the window owns both, and they are destroyed with it.
    m_content = content;
    m_buttons = buttons;
    sizeToText(window.get());
    // A font chosen while it is open: the window fits its text again.
    refitAfterFontChange(window.get(), [this, shown = window.get()] {
        // Its layout's least size again, for the new font.
        shown->setMinimumSize(0, 0);
        shown->layout()->activate();
        sizeToText(shown);
        // Fitted and kept on screen after the resize, since text grown for a larger font can push
        // the window past the screen's edge.
        fitIntoScreen(shown);
        keepOnScreen(shown);
    });

    // The keyboard starts on the answer Return gives, drawn as focused at once; Return presses whichever button
    // has the focus; Escape closes, as OK does.
    ok->setFocus(Qt::OtherFocusReason);
    window->setAttribute(Qt::WA_KeyboardFocusChange);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), window.get()),
            &QShortcut::activated,
            this,
            &TrayNoticeWindow::close);
    return window;
}

} // namespace plimsy
