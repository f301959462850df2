/*
 * Builds the About window from a view model that holds the version, build and current year and
 * derives the support mail, privacy and website links. The window stacks the icon beside the name,
 * version, a line of text, the notice and an optional privacy link, over a row of three buttons.
 * Link buttons open URLs through the injected opener and the log button runs an injected callback;
 * the constructor falls back to system ones for both. Every URL passes validURL, so one that fails
 * leaves its button doing nothing, and the privacy link is then not added at all.
 */
#include "app/AboutWindow.h"

#include "app/AppDelegate.h"
#include "app/AppResources.h"
#include "core/URLConstants.h"
#include "platform/BundleInfo.h"
#include "platform/Contrast.h"
#include "platform/FollowPalette.h"
#include "platform/UrlOpener.h"
#include "preferences/FlatButton.h"

#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace plimsy {

namespace {

constexpr QLatin1String SupportAddress{"support@tindrel.com"};
constexpr QLatin1String Campaign{"utm_source=plimsy&utm_medium=about"};
constexpr QSize WindowSize{480, 220};
constexpr int IconSize = 128;

std::optional<QUrl> validURL(const QString &text)
{
    // Strict parsing, and a URL without a scheme is rejected too: "/privacy" parses as valid but
    // gives nullopt here.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() ? std::optional<QUrl>(url) : std::nullopt;
}

// The text colour toned down, for the secondary lines, as far as they still read.
QColor secondaryColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    // Sixty percent opacity, then readableTextOn adjusts it against the window's background so the
    // line stays legible.
    color.setAlphaF(0.6);
    return readableTextOn(color, palette.color(QPalette::Window));
}

// Sizes as shares of the desktop's font, which they follow: a name four lines high, the lines under it at the
// body's size, the notice and its link as the captions elsewhere. Fixed pixels would stay small, and thin
// families draw small text too faint to read.
constexpr qreal NameScale = 3.4;
constexpr qreal CalloutScale = 1.0;
constexpr qreal NoticeScale = 0.85;

QLabel *makeLabel(const QString &text, qreal scale, QFont::Weight weight, bool isSecondary, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Only the weight is set here; scaleFont applies it with the size as a share of the desktop
    // font.
    QFont traits;
    traits.setWeight(weight);
    scaleFont(label, scale, traits);
    if (isSecondary) {
        deriveColour(label, QPalette::WindowText, secondaryColor);
    }
    return label;
}

QPushButton *makeButton(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    // Without this a focused button could become the default and take Return.
    button->setAutoDefault(false);
    return button;
}

} // namespace

AboutWindowViewModel AboutWindowViewModel::current(const Clock &clock)
{
    // The year comes from the injected clock in local time, so the notice follows whatever clock
    // is passed in.
    return {QString::fromLatin1(BundleInfo::ShortVersion),
            QString::fromLatin1(BundleInfo::BuildNumber),
            clock.now().toLocalTime().date().year()};
}

QString AboutWindowViewModel::versionLine() const
{
    // A version "1.2" with build "34" reads "1.2 (34)".
    return shortVersion + QStringLiteral(" (") + build + QStringLiteral(")");
}

QString AboutWindowViewModel::supportSubject() const
{
    return QStringLiteral("Plimsy Support (v%1 build %2)").arg(shortVersion, build);
}

std::optional<QUrl> AboutWindowViewModel::supportURL() const
{
    // The characters a URL query may hold unencoded, but for the item separators.
    const QByteArray subject = QUrl::toPercentEncoding(supportSubject(), "!$'()*,/:;?@~");
    // Spaces and separators such as '&', '=', '+' and '#' are encoded, so the subject stays one
    // query item: "Plimsy Support (v1.2 build 34)" becomes
    // "Plimsy%20Support%20(v1.2%20build%2034)".
    return validURL(QStringLiteral("mailto:") + SupportAddress + QStringLiteral("?subject=")
                    + QString::fromLatin1(subject));
}

std::optional<QUrl> AboutWindowViewModel::privacyURL(const QStringList &arguments)
{
    // The path and campaign query go through webURL with the given arguments; a result that fails
    // validURL gives nullopt.
    return validURL(webURL(QStringLiteral("/privacy?") + Campaign, arguments));
}

std::optional<QUrl> AboutWindowViewModel::websiteURL()
{
    return validURL(URLConstants::productWebBase() + QStringLiteral("/?") + Campaign);
}

AboutWindow::AboutWindow()
    : AboutWindow(AboutWindowViewModel::current(), Services{})
{
}

AboutWindow::AboutWindow(AboutWindowViewModel viewModel, Services services, QObject *parent)
    : TrackedWindow(QStringLiteral("AboutWindow"), parent)
    , m_viewModel(std::move(viewModel))
    , m_services(std::move(services))
{
    // A null opener or an empty log callback is replaced, so openURL and the log button never test
    // for them.
    if (!m_services.urlOpener) {
        m_services.urlOpener = &UrlOpener::system();
    }
    if (!m_services.showLogFiles) {
        m_services.showLogFiles = [] { AppDelegate::shared().showLogsFolder(); };
    }
}

void AboutWindow::openURL(const std::optional<QUrl> &url) const
{
    // A missing URL makes the click do nothing.
    if (url) {
        m_services.urlOpener->openUrl(*url);
    }
}

std::unique_ptr<QWidget> AboutWindow::makeWindow()
{
    auto window = makeFrame(QStringLiteral("aboutWindow"), QStringLiteral("About"));
    // A minimum, not a fixed size, so larger desktop fonts can grow the window.
    window->setMinimumSize(WindowSize);

    // The icon below is read from the application's resources, which must be registered first.
    ensureAppResources();
    auto *icon = new QLabel(window.get());
    icon->setObjectName(QStringLiteral("appIconLabel"));
    icon->setPixmap(QIcon(QStringLiteral(":/images/AppIcon.svg")).pixmap(IconSize, IconSize));
    icon->setFixedSize(IconSize, IconSize);

    auto *text = new QVBoxLayout;
    text->setSpacing(6);
    // The product name in the thin weight at the largest scale, in the normal text colour.
    text->addWidget(makeLabel(QString::fromLatin1(BundleInfo::Name), NameScale, QFont::Thin, false, window.get()));
    QLabel *version = makeLabel(m_viewModel.versionLine(), CalloutScale, QFont::Normal, true, window.get());
    version->setObjectName(QStringLiteral("versionLabel"));
    text->addWidget(version);
    QLabel *credits = makeLabel(QStringLiteral("Your Forge servers and sites, one click away."),
                                CalloutScale,
                                QFont::Normal,
                                false,
                                window.get());
    // A large font on a narrow screen would cut it.
    credits->setWordWrap(true);
    text->addWidget(credits);
    // The year shown is the view model's, fixed when it was made.
    QLabel *notice = makeLabel(QStringLiteral("© %1 Tindrel. All rights reserved.").arg(m_viewModel.currentYear),
                               NoticeScale,
                               QFont::Normal,
                               true,
                               window.get());
    notice->setObjectName(QStringLiteral("noticeLabel"));
    text->addWidget(notice);
    // The link exists only when the privacy URL is valid; the lambda keeps its own copy of it.
    if (const auto privacy = AboutWindowViewModel::privacyURL()) {
        auto *link = new FlatButton(QStringLiteral("Privacy Policy"), window.get());
        link->setObjectName(QStringLiteral("privacyPolicyButton"));
        link->setAutoDefault(false);
        link->setCursor(Qt::PointingHandCursor);
        // Coloured through the palette, not a style sheet, so the style still draws the focus frame.
        deriveColour(link, QPalette::ButtonText, [](const QPalette &palette) { return palette.color(QPalette::Link); });
        scaleFont(link, NoticeScale);
        connect(link, &QPushButton::clicked, this, [this, privacy] { openURL(privacy); });
        text->addWidget(link, 0, Qt::AlignLeft);
    }
    // The stretch keeps the text lines together at the top of their column.
    text->addStretch();

    auto *top = new QHBoxLayout;
    top->setSpacing(20);
    top->addWidget(icon, 0, Qt::AlignTop);
    // Stretch factor 1 gives the text column all the width the fixed-size icon leaves.
    top->addLayout(text, 1);

    auto *logFiles = makeButton(QStringLiteral("Log Files"), QStringLiteral("logFilesButton"), window.get());
    connect(logFiles, &QPushButton::clicked, this, [this] { m_services.showLogFiles(); });
    auto *website = makeButton(QStringLiteral("Website"), QStringLiteral("websiteButton"), window.get());
    // Website and support URLs are built at click time, not when the window is made.
    connect(website, &QPushButton::clicked, this, [this] { openURL(AboutWindowViewModel::websiteURL()); });
    auto *support = makeButton(QStringLiteral("Support"), QStringLiteral("supportButton"), window.get());
    connect(support, &QPushButton::clicked, this, [this] { openURL(m_viewModel.supportURL()); });
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(logFiles);
    bottom->addStretch();
    bottom->addWidget(website);
    bottom->addWidget(support);

    auto *layout = new QVBoxLayout(window.get());
    layout->setSpacing(0);
    layout->addLayout(top);
    // The stretch keeps the button row at the bottom when the window grows.
    layout->addStretch();
    layout->addLayout(bottom);

    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // Each shortcut is owned by the window and closes it.
        connect(new QShortcut(keys, window.get()), &QShortcut::activated, window.get(), &QWidget::close);
    }
    // The window itself holds the focus at first: Space or Return right after opening must not visit a
    // page. Tab reaches the buttons.
    window->setFocusPolicy(Qt::ClickFocus);
    window->setFocus(Qt::OtherFocusReason);
    return window;
}

} // namespace plimsy
