/*
 * Builds the welcome screen: a greeting (title, wrapped subtitle, feature rows and, when
 * isUpgradeFromV5 is set, a callout asking for an account) centred in a scroll area, then a
 * divider and an action area below it that always stays in view. The action area holds Sign In,
 * the default button, which only runs the onSignIn callback it was given, and a flat Quit button
 * that goes through ApplicationQuit::request(), so each window is asked to close as the user's
 * Quit does. Every widget and layout is parented to the view.
 */
#include "onboarding/WelcomeView.h"

#include "onboarding/OnboardingWidgets.h"
#include "platform/ApplicationQuit.h"
#include "platform/FollowPalette.h"
#include "preferences/PreferencesWidgets.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <iterator>
#include <span>

namespace plimsy {

WelcomeView::WelcomeView(std::function<void()> onSignIn, bool isUpgradeFromV5, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("welcomeView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(40, 40, 40, 40);
    header->setSpacing(16);
    header->addWidget(makeTextLabel(QStringLiteral("Welcome to Plimsy"), TextStyle::Title, this, QFont::DemiBold),
                      0,
                      Qt::AlignHCenter);
    // Wrapped, centred line by line: a narrow window or a large font would cut it.
    QLabel *subtitle = makeTextLabel(
        QStringLiteral("The Laravel Forge companion for your menu bar."), TextStyle::Body, this, QFont::Normal, true);
    subtitle->setObjectName(QStringLiteral("subtitleLabel"));
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignHCenter);
    header->addWidget(subtitle);
    auto *features = new QWidget(this);
    auto *featureLayout = new QVBoxLayout(features);
    // Reuses the layout's own default vertical margin and only zeroes the sides, so the rows sit
    // flush with the centred column.
    const int standard = featureLayout->contentsMargins().top();
    featureLayout->setContentsMargins(0, standard, 0, standard);
    featureLayout->setSpacing(8);
    // Lists every entry of Features except the last one.
    for (const Feature &feature : std::span(Features).first(std::size(Features) - 1)) {
        featureLayout->addWidget(
            makeSymbolRow(feature.symbol, QPalette::WindowText, QString::fromUtf8(feature.text), features));
    }
    header->addWidget(features, 0, Qt::AlignHCenter);
    // Set by the caller; the view only adds this callout when it is true.
    if (isUpgradeFromV5) {
        QLabel *upgrade = makeTextLabel(QStringLiteral("Create an account to continue using Plimsy."),
                                        TextStyle::Callout,
                                        this,
                                        QFont::Normal,
                                        true);
        upgrade->setObjectName(QStringLiteral("upgradeLabel"));
        header->addWidget(upgrade, 0, Qt::AlignHCenter);
    }
    // The greeting scrolls in a window too small for it; the actions stay in view below it.
    auto *greeting = new QWidget;
    auto *centred = new QVBoxLayout(greeting);
    centred->setContentsMargins(0, 0, 0, 0);
    // The stretches above and below centre the header vertically while the scroll area is taller
    // than it; when it is shorter, they take no room and the greeting scrolls.
    centred->addStretch(1);
    centred->addLayout(header);
    centred->addStretch(1);
    QScrollArea *scroll = makeScrollArea(greeting, this);
    scroll->setObjectName(QStringLiteral("contentScrollArea"));
    layout->addWidget(scroll, 1);
    layout->addWidget(makeDivider(this));

    auto *actions = new QVBoxLayout;
    actions->setContentsMargins(0, 16, 0, 16);
    actions->setSpacing(12);
    QPushButton *signIn = makeButton(QStringLiteral("Sign In"), QStringLiteral("signInButton"), this);
    // Return presses Sign In.
    signIn->setDefault(true);
    // Padding over the button's own size hint, for example a 70×30 hint gives a minimum of 102×38.
    signIn->setMinimumHeight(signIn->sizeHint().height() + 8);
    signIn->setMinimumWidth(signIn->sizeHint().width() + 32);
    // The callback is moved into the lambda and runs once per click.
    connect(signIn, &QPushButton::clicked, this, [onSignIn = std::move(onSignIn)] { onSignIn(); });
    actions->addWidget(signIn, 0, Qt::AlignHCenter);
    QPushButton *quit = makeFlatButton(QStringLiteral("Quit"), QStringLiteral("quitButton"), this);
    // Quit is drawn in the placeholder colour at 95% of the font size, so it reads as secondary to
    // Sign In.
    quit->setForegroundRole(QPalette::PlaceholderText);
    scaleFont(quit, 0.95);
    connect(quit, &QPushButton::clicked, this, [] { ApplicationQuit::request(); });
    actions->addWidget(quit, 0, Qt::AlignHCenter);
    layout->addLayout(actions);
}

} // namespace plimsy
