#include "onboarding/OnboardingWelcomeView.h"

#include "account/AuthService.h"
#include "core/NotificationNames.h"
#include "core/RunDetached.h"
#include "onboarding/OnboardingWidgets.h"
#include "platform/AlertPresenter.h"
#include "platform/NotificationCenter.h"
#include "preferences/PreferencesWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace plimsy {

namespace {

constexpr int AppIconSide = 80;
constexpr int SignInButtonWidth = 280;

} // namespace

OnboardingWelcomeView::OnboardingWelcomeView(std::function<void()> onSignedIn,
                                             PreferencesServices services,
                                             QWidget *parent)
    : QWidget(parent)
    , m_onSignedIn(std::move(onSignedIn))
    , m_services(std::move(services))
    , m_signInArea(new QWidget(this))
    , m_waitingArea(new QWidget(this))
    , m_signInButton(makeButton(QStringLiteral("Sign In with Email"), QStringLiteral("signInButton"), m_signInArea))
{
    setObjectName(QStringLiteral("onboardingWelcomeView"));
    // The introduction scrolls in a window too small for it; the sign-in stays in view below it. In a window
    // with room to spare the two stand centred as one column.
    auto *introduction = new QWidget;
    auto *column = new QVBoxLayout(introduction);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeAppIconLabel(AppIconSide, introduction), 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(
        makeTextLabel(QStringLiteral("Welcome to Plimsy"), TextStyle::Title, introduction, QFont::DemiBold),
        0,
        Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(makeTextLabel(QStringLiteral("The Laravel Forge companion for your menu bar."),
                                    TextStyle::Body,
                                    introduction,
                                    QFont::Normal,
                                    true),
                      0,
                      Qt::AlignHCenter);
    column->addSpacing(32);

    auto *features = new QWidget(introduction);
    auto *featureLayout = new QVBoxLayout(features);
    featureLayout->setContentsMargins(0, 0, 0, 0);
    featureLayout->setSpacing(12);
    for (const Feature &feature : Features) {
        featureLayout->addWidget(
            makeSymbolRow(feature.symbol, Ink::accent(), QString::fromUtf8(feature.text), features));
    }
    column->addWidget(features, 0, Qt::AlignHCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    QScrollArea *scroll = makeScrollArea(introduction, this);
    scroll->setObjectName(QStringLiteral("contentScrollArea"));
    layout->addStretch(1);
    layout->addWidget(scroll);
    layout->addSpacing(40);

    auto *signInLayout = new QVBoxLayout(m_signInArea);
    signInLayout->setContentsMargins(0, 0, 0, 0);
    // Back here after signing in: the screen says so and goes on, rather than offering a second sign-in.
    if (m_services.auth().isAuthenticated()) {
        const std::optional<User> user = m_services.auth().currentUser();
        QLabel *signedIn = makeTextLabel(user && !user->email.isEmpty() ? QStringLiteral("Signed in as ") + user->email
                                                                        : QStringLiteral("You are signed in."),
                                         TextStyle::Body,
                                         m_signInArea,
                                         QFont::Normal,
                                         true);
        signedIn->setObjectName(QStringLiteral("signedInLabel"));
        signedIn->setWordWrap(true);
        signedIn->setAlignment(Qt::AlignHCenter);
        signInLayout->addWidget(signedIn);
        m_signInButton->setText(QStringLiteral("Continue"));
    } else {
        m_signInButton->setIcon(makeSymbolIcon(Symbols::Envelope, m_signInButton, QPalette::ButtonText));
    }
    m_signInButton->setDefault(true);
    m_signInButton->setMinimumHeight(m_signInButton->sizeHint().height() + 8);
    m_signInButton->setMaximumWidth(SignInButtonWidth);
    signInLayout->addWidget(m_signInButton, 0, Qt::AlignHCenter);
    connect(m_signInButton, &QPushButton::clicked, this, &OnboardingWelcomeView::signIn);
    // Across the whole width, its button centred in it: a centring layout would give it the width of its
    // line's one-line hint, and a line wrapped there the height of one line.
    layout->addWidget(m_signInArea);

    auto *waitingLayout = new QVBoxLayout(m_waitingArea);
    waitingLayout->setContentsMargins(0, 0, 0, 0);
    waitingLayout->setSpacing(12);
    auto *waitingRow = new QHBoxLayout;
    waitingRow->setSpacing(8);
    waitingRow->addWidget(
        makeBusyIndicator(QStringLiteral("waitingIndicator"), QStringLiteral("Waiting for sign-in"), m_waitingArea));
    QLabel *waitingLabel =
        makeTextLabel(QStringLiteral("Check your email..."), TextStyle::Body, m_waitingArea, QFont::Normal, true);
    waitingLabel->setObjectName(QStringLiteral("waitingLabel"));
    waitingRow->addWidget(waitingLabel);
    waitingLayout->addLayout(waitingRow);
    QPushButton *cancel = makeFlatButton(QStringLiteral("Cancel"), QStringLiteral("cancelSignInButton"), m_waitingArea);
    cancel->setForegroundRole(QPalette::PlaceholderText);
    waitingLayout->addWidget(cancel, 0, Qt::AlignHCenter);
    connect(cancel, &QPushButton::clicked, this, &OnboardingWelcomeView::cancelSignIn);
    layout->addWidget(m_waitingArea, 0, Qt::AlignHCenter);
    // About the room the introduction leaves over itself in a window of the design's size.
    layout->addStretch(1);

    setWaitingForAuth(false);
    NotificationCenter::defaultCenter().addObserver(
        NotificationNames::authStateChanged, this, [this](const Notification &) { handleAuthStateChanged(); });
}

void OnboardingWelcomeView::signIn()
{
    if (m_services.auth().isAuthenticated()) {
        handOver();
        return;
    }
    setWaitingForAuth(true);
    startSignIn(m_services.signIn(), this, [this](const AuthManager::Result &result) { handleLoginResult(result); });
}

void OnboardingWelcomeView::cancelSignIn()
{
    // The waiting sign-in ends as cancelled and its state is forgotten: a late return signs nobody in.
    m_services.signIn().cancelLogin();
    setWaitingForAuth(false);
}

void OnboardingWelcomeView::handleLoginResult(const AuthManager::Result &result)
{
    // Success moves on with "authStateChanged", which the sign-in manager posts itself.
    const auto *error = std::get_if<AuthError>(&result);
    if (!error) {
        return;
    }
    setWaitingForAuth(false);
    if (error->errorCase() != AuthError::Case::Cancelled) {
        runDetached(showSignInFailed(error->userMessage()));
    }
}

QCoro::Task<> OnboardingWelcomeView::showSignInFailed(QString message)
{
    if (message.isEmpty()) {
        message = QStringLiteral("An unknown error occurred. Please try again.");
    }
    const Alert alert{
        QStringLiteral("Sign In Failed"), message, Alert::Style::Warning, {QStringLiteral("OK")}, window()};
    co_await m_services.alertPresenter().ask(alert);
}

void OnboardingWelcomeView::handleAuthStateChanged()
{
    if (!m_services.auth().isAuthenticated()) {
        return;
    }
    setWaitingForAuth(false);
    handOver();
}

void OnboardingWelcomeView::handOver()
{
    if (std::exchange(m_hasHandedOver, true)) {
        return;
    }
    // Not from inside the notice or the click: handing over replaces this screen.
    QTimer::singleShot(0, this, [this] { m_onSignedIn(); });
}

void OnboardingWelcomeView::setWaitingForAuth(bool waiting)
{
    m_isWaitingForAuth = waiting;
    m_signInArea->setVisible(!waiting);
    m_waitingArea->setVisible(waiting);
}

} // namespace plimsy
