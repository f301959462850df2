/*
 * Tests of the status menu controller's terminal and copy-address actions, run without starting
 * any real program. The fixture puts two executable stubs alone on PATH and hands the controller a
 * recording starter, then seeds one server and one site record. Each click() copies those records
 * into the app state and calls a controller slot directly with a QAction carrying a payload.
 * Results are read three ways: launched() gives the command handed to the starter, refusals()
 * gives the warning alerts, and the clipboard shows what was copied. Every test calls
 * startController() before its first click(), because click() dereferences the controller.
 */
#include "RecordingProcessStarter.h"
#include "StatusMenuFixture.h"
#include "menu/CustomServer.h"
#include "menu/CustomServerStore.h"
#include "menu/MenuRepresenter.h"
#include "menu/MenuTags.h"
#include "menu/OpenTerminal.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// Shared by the seeded records and the MenuRepresenter payloads; tests use ServerId + 1 or SiteId
// + 1 to name a record that is in neither list.
constexpr qint64 ServerId = 11;
constexpr qint64 SiteId = 22;

// Only a stand-in xterm (and ghostty) are installed; the recording starter keeps them from running.
class TerminalActionsTest : public StatusMenuFixture
{
protected:
    // Saves PATH and TERMINAL for TearDown, writes the two stubs, and fills in a server with both
    // a public and a private address and a site with its own user.
    void SetUp() override
    {
        StatusMenuFixture::SetUp();
        // Read before anything changes; qgetenv gives a null array for an unset variable, and
        // TearDown relies on that to tell unset apart from set-but-empty.
        m_savedPath = qgetenv("PATH");
        m_savedTerminal = qgetenv("TERMINAL");
        for (const char *name : {"xterm", "ghostty"}) {
            QFile program(programs.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(program.open(QIODevice::WriteOnly));
            program.write("#!/bin/sh\n");
            program.close();
            // Owner read and execute are enough for the path lookup to treat the stub as an
            // installed program; the file is already written and closed.
            program.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        // PATH is replaced, not extended, so only the two stubs resolve. Any other terminal chosen
        // in preferences, such as value 3, is then reported as not installed.
        qputenv("PATH", QFile::encodeName(programs.path()));
        // An inherited TERMINAL could otherwise steer which program is started.
        qunsetenv("TERMINAL");

        server.id = ServerId;
        server.name = QStringLiteral("web");
        // The public address is the one used unless usePrivateIp is set on the server.
        server.ipAddress = QStringLiteral("203.0.113.5");
        server.privateIpAddress = QStringLiteral("10.0.0.5");
        site.id = SiteId;
        site.serverId = ServerId;
        site.name = QStringLiteral("shop.example");
        site.user = QStringLiteral("shop");
    }

    // Restores the environment before the base fixture tears down, so later tests see the original
    // PATH.
    void TearDown() override
    {
        qputenv("PATH", m_savedPath);
        // Null means the variable was unset when SetUp ran, so it is removed again; a
        // set-but-empty value is put back as empty.
        if (m_savedTerminal.isNull()) {
            qunsetenv("TERMINAL");
        } else {
            qputenv("TERMINAL", m_savedTerminal);
        }
        StatusMenuFixture::TearDown();
    }

    // Builds the controller from the fixture's services with only the process starter swapped. The
    // processEvents call lets work that setup() queued run before the first click.
    void startController()
    {
        StatusMenuServices s = services();
        s.processStarter = &starter;
        controller = std::make_unique<StatusMenuController>(appState, s);
        controller->setup();
        QCoreApplication::processEvents();
    }

    // Puts the records in place as a finished refresh would, then clicks an item carrying `payload`.
    void click(void (StatusMenuController::*action)(QAction *), const QVariant &payload)
    {
        // Assigned on every click, so edits to server or site between two clicks take effect on
        // the second, as the login and copy tests rely on.
        appState.serverList = {server};
        appState.siteList = {site};
        // Parented to items, so every clicked action is freed with the fixture.
        auto *item = new QAction(&items);
        MenuItems::setRepresentedObject(item, payload);
        (controller.get()->*action)(item);
        // The controller's alert shows from the event loop.
        QCoreApplication::processEvents();
    }

    // Wraps ServerId, and SiteId when withSite is set, in a MenuRepresenter whose third member is
    // left empty.
    void click(void (StatusMenuController::*action)(QAction *), bool withSite = false)
    {
        click(action,
              QVariant::fromValue(
                  MenuRepresenter{ServerId, withSite ? std::optional<qint64>(SiteId) : std::nullopt, {}}));
    }

    // The command the stand-in xterm was asked to run, or none when nothing was started.
    std::optional<QStringList> launched() const
    {
        // Returning none here lets rows that expect nothing started compare directly with
        // std::nullopt.
        if (starter.started.isEmpty()) {
            return std::nullopt;
        }
        // More than one start fails the test; the value then comes from the last start.
        EXPECT_EQ(starter.started.size(), 1);
        const auto &started = starter.started.last();
        EXPECT_EQ(started.program, programs.filePath(QStringLiteral("xterm")));
        EXPECT_EQ(started.arguments.value(0), QStringLiteral("-e"));
        // Drops the leading "-e", so ["-e", "ssh", "--", "u@h"] becomes ["ssh", "--", "u@h"].
        return started.arguments.mid(1);
    }

    // The warnings of refused logins (set-up may show alerts of its own).
    QList<Alert> refusals() const
    {
        // Filtering on the message text leaves out alerts from set-up and the copy action's own
        // "Could not copy the IP address" alerts.
        QList<Alert> result;
        for (const auto &shown : alerts.shown()) {
            if (shown.alert.messageText == QLatin1String("Could not open the terminal")) {
                result << shown.alert;
            }
        }
        return result;
    }

    // Holds the stubs; the folder and both scripts are deleted together with the fixture.
    QTemporaryDir programs;
    RecordingProcessStarter starter;
    // Parent of every clicked QAction.
    QObject items;
    Server server;
    Site site;

private:
    QByteArray m_savedPath;
    QByteArray m_savedTerminal;
};

// The argument list expected for a site login: "-t" asks ssh for a terminal even though a remote
// command is given, and "--" ends ssh's options before the destination.
QStringList siteLogin(const QString &destination, const QString &remoteCommand)
{
    return {"ssh", "-t", "--", destination, remoteCommand};
}

// One case of the site login test; change edits the seeded records before the controller starts.
struct SiteRow
{
    const char *name;
    std::function<void(Server &, Site &)> change;
    std::optional<QStringList> command; // none: nothing started
    bool refused = false;               // a warning says why
};

// Googletest prints a parameter with this on failure, using its name rather than the bytes of the
// struct and its std::function.
void PrintTo(const SiteRow &row, std::ostream *out)
{
    *out << row.name;
}

class SiteTerminalTest : public TerminalActionsTest, public ::testing::WithParamInterface<SiteRow>
{
};

} // namespace

// A refused row must raise exactly one warning and start nothing. A row with no command and no
// refusal must start nothing and show no alert either.
TEST_P(SiteTerminalTest, OpensTheSiteLoginAsSeparateArguments)
{
    const SiteRow &row = GetParam();
    row.change(server, site);
    startController();

    click(&StatusMenuController::openTerminalForSite, true);

    EXPECT_EQ(launched(), row.command);
    ASSERT_EQ(refusals().size(), row.refused ? 1 : 0);
    if (row.refused) {
        EXPECT_EQ(refusals().at(0).style, Alert::Style::Warning);
    }
}

// The last lambda names each case after its row, so row names must be unique identifiers. In the
// quoting row the name goes inside single quotes, and each quote in it becomes '\'' (close,
// escaped quote, reopen), so "it's" becomes 'it'\''s'.
INSTANTIATE_TEST_SUITE_P(
    Sites,
    SiteTerminalTest,
    ::testing::Values(
        SiteRow{"PublicAddressByDefault",
                [](Server &, Site &) {},
                siteLogin("shop@203.0.113.5", "cd 'shop.example' ; bash")},
        SiteRow{"PrivateAddressWhenTheServerUsesIt",
                [](Server &server, Site &) { server.usePrivateIp = true; },
                siteLogin("shop@10.0.0.5", "cd 'shop.example' ; bash")},
        SiteRow{"PublicAddressWhenThereIsNoPrivateOne",
                [](Server &server, Site &) {
                    // The private address is asked for but missing, so the public one is used.
                    server.usePrivateIp = true;
                    server.privateIpAddress.reset();
                },
                siteLogin("shop@203.0.113.5", "cd 'shop.example' ; bash")},
        SiteRow{"ZeroDowntimeSitesStartInCurrent",
                [](Server &, Site &site) { site.zeroDowntimeDeployments = true; },
                siteLogin("shop@203.0.113.5", "cd 'shop.example/current' ; bash")},
        SiteRow{"ASiteWithoutUserLogsInAsForge",
                [](Server &, Site &site) { site.user.reset(); },
                siteLogin("forge@203.0.113.5", "cd 'shop.example' ; bash")},
        SiteRow{"QuotesAndSubstitutionsInTheNameStayInsideOneQuotedArgument",
                [](Server &, Site &site) { site.name = QStringLiteral("it's $(rm -rf ~) `id`; \"x\""); },
                siteLogin("shop@203.0.113.5", "cd 'it'\\''s $(rm -rf ~) `id`; \"x\"' ; bash")},
        SiteRow{"NoAddressStartsNothing",
                [](Server &server, Site &) {
                    // With no public address and an empty private one there is nothing to log in
                    // to; the action ends without a warning.
                    server.ipAddress.reset();
                    server.usePrivateIp = true;
                    server.privateIpAddress = QString();
                },
                std::nullopt},
        SiteRow{"AnUnnamedSiteStartsNothing", [](Server &, Site &site) { site.name.reset(); }, std::nullopt},
        SiteRow{"AHostThatIsAnOptionIsRefused",
                [](Server &server, Site &) { server.ipAddress = QStringLiteral("-oProxyCommand=touch /tmp/x"); },
                std::nullopt,
                true},
        SiteRow{"AUserThatIsAnOptionIsRefused",
                [](Server &, Site &site) { site.user = QStringLiteral("-oProxyCommand=touch /tmp/x"); },
                std::nullopt,
                true},
        SiteRow{"AUserWithASpaceIsRefused",
                [](Server &, Site &site) { site.user = QStringLiteral("shop x"); },
                std::nullopt,
                true},
        // A command line ends at a NUL: "cd 'nul" would be all that reached the server.
        SiteRow{"ANulInTheNameIsRefused",
                [](Server &, Site &site) { site.name = QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("x"); },
                std::nullopt,
                true},
        SiteRow{"AHostWithAControlCharacterIsRefused",
                [](Server &server, Site &) { server.ipAddress = QStringLiteral("203.0.113.5\nx"); },
                std::nullopt,
                true},
        // ssh passes both names to ProxyCommand lines, which OpenSSH before 9.6 gives to a shell.
        SiteRow{"ACommandSubstitutionInTheUserIsRefused",
                [](Server &, Site &site) { site.user = QStringLiteral("$(touch pwned)"); },
                std::nullopt,
                true},
        SiteRow{"BackticksInTheHostAreRefused",
                [](Server &server, Site &) { server.ipAddress = QStringLiteral("`id`.example"); },
                std::nullopt,
                true},
        SiteRow{"ASemicolonInTheHostIsRefused",
                [](Server &server, Site &) { server.ipAddress = QStringLiteral("203.0.113.5;id"); },
                std::nullopt,
                true},
        SiteRow{"BracketsOnlyAroundAnIPv6Literal",
                [](Server &server, Site &) { server.ipAddress = QStringLiteral("2001:db8::5]["); },
                std::nullopt,
                true},
        SiteRow{"AnIPv6LiteralInBracketsLogsIn",
                [](Server &server, Site &site) {
                    // Brackets are accepted only when they enclose the whole IPv6 literal. A user
                    // made of letters, digits, "_", "-" and "." passes.
                    server.ipAddress = QStringLiteral("[2001:db8::5]");
                    site.user = QStringLiteral("shop_user-1.a");
                },
                siteLogin("shop_user-1.a@[2001:db8::5]", "cd 'shop.example' ; bash")}),
    [](const ::testing::TestParamInfo<SiteRow> &info) { return std::string(info.param.name); });

// Checks three things: the default user with "--" before the destination, refusal of a host that
// starts with "-", and how such a host is quoted in the warning.
TEST_F(TerminalActionsTest, ServerLoginIsForgeAtTheHostAfterTheEndOfOptions)
{
    startController();
    click(&StatusMenuController::openTerminal);
    EXPECT_EQ(launched(), (QStringList{"ssh", "--", "forge@203.0.113.5"}));

    // launched() expects at most one start, so earlier starts are cleared.
    starter.started.clear();
    server.ipAddress = QStringLiteral("-oProxyCommand=sh");
    click(&StatusMenuController::openTerminal);
    EXPECT_EQ(launched(), std::nullopt);
    ASSERT_EQ(refusals().size(), 1);
    EXPECT_EQ(refusals().at(0).informativeText, QStringLiteral("The host \"-oProxyCommand=sh\" begins with \"-\"."));

    // With a bidirectional control in the host, the warning wraps the host in U+2068 and U+2069
    // isolates and writes the U+202E as the text <U+202E>. The plain host at 587 is quoted without
    // isolates.
    server.ipAddress = QStringLiteral("-oProxyCommand=<b>pwn</b>\u202Eevil");
    click(&StatusMenuController::openTerminal);
    EXPECT_EQ(launched(), std::nullopt);
    // refusals() accumulates over the test, so this second warning is at index 1.
    ASSERT_EQ(refusals().size(), 2);
    EXPECT_EQ(refusals().at(1).informativeText,
              QStringLiteral("The host \"\u2068-oProxyCommand=<b>pwn</b><U+202E>evil\u2069\" begins with \"-\"."));
}

TEST_F(TerminalActionsTest, TheChosenTerminalIsReadFromPreferences)
{
    // Preference value 4 selects the second stub; it receives "-e" followed by the ssh command.
    defaults.setValue(QLatin1String(OpenTerminal::DefaultKey), 4);
    startController();
    click(&StatusMenuController::openTerminal);
    ASSERT_EQ(starter.started.size(), 1);
    EXPECT_EQ(starter.started.at(0).program, programs.filePath(QStringLiteral("ghostty")));
    EXPECT_EQ(starter.started.at(0).arguments, (QStringList{"-e", "ssh", "--", "forge@203.0.113.5"}));
}

// A refresh that has not listed the record again is the same: the entry is disabled meanwhile.
TEST_F(TerminalActionsTest, ServerAndSiteActionsDoNothingWhenTheirRecordIsGone)
{
    // Payloads that name no known record (ServerId + 1, SiteId + 1, a site action without a site,
    // or a plain string) must start nothing, warn about nothing and leave the clipboard alone.
    startController();
    // Sentinel text: any write to the clipboard would replace it.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    using Action = void (StatusMenuController::*)(QAction *);
    for (const Action action : {&StatusMenuController::openTerminal,
                                &StatusMenuController::openTerminalForSite,
                                &StatusMenuController::copyIPAddress}) {
        click(action, QVariant::fromValue(MenuRepresenter{ServerId + 1, SiteId, {}}));
        click(action, QVariant::fromValue(QStringLiteral("not a server")));
    }
    click(&StatusMenuController::openTerminalForSite, QVariant::fromValue(MenuRepresenter{ServerId, SiteId + 1, {}}));
    click(&StatusMenuController::openTerminalForSite, QVariant::fromValue(MenuRepresenter{ServerId, {}, {}}));
    EXPECT_TRUE(starter.started.isEmpty());
    EXPECT_TRUE(refusals().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
}

// A custom server without a port gets no "-p"; with port 2222 the pair "-p", "2222" comes before
// "--".
TEST_F(TerminalActionsTest, CustomServersLogInWithTheirPortAndOnlyAValidOne)
{
    startController();
    CustomServer box{QUuid::createUuid(),
                     QStringLiteral("Box"),
                     QStringLiteral("box.example"),
                     QStringLiteral("deploy"),
                     std::nullopt};

    click(&StatusMenuController::openCustomServerTerminal, QVariant::fromValue(box));
    EXPECT_EQ(launched(), (QStringList{"ssh", "--", "deploy@box.example"}));

    starter.started.clear();
    box.port = 2222;
    click(&StatusMenuController::openCustomServerTerminal, QVariant::fromValue(box));
    EXPECT_EQ(launched(), (QStringList{"ssh", "-p", "2222", "--", "deploy@box.example"}));

    starter.started.clear();
    // Each of the three ports is refused, making warnings 0 to 2.
    for (const qint64 port : {0, -22, 65536}) {
        box.port = port;
        click(&StatusMenuController::openCustomServerTerminal, QVariant::fromValue(box));
    }
    // The port is cleared so only the host is at fault (warning 3); the user "$(id)" is then
    // warning 4. The MenuRepresenter payload at 658 is not a CustomServer and adds no warning,
    // which gives five in total.
    box.port.reset();
    box.host = QStringLiteral("-J evil");
    click(&StatusMenuController::openCustomServerTerminal, QVariant::fromValue(box));
    box.host = QStringLiteral("box.example");
    box.user = QStringLiteral("$(id)");
    click(&StatusMenuController::openCustomServerTerminal, QVariant::fromValue(box));
    click(&StatusMenuController::openCustomServerTerminal, QVariant::fromValue(MenuRepresenter{ServerId, {}, {}}));

    EXPECT_TRUE(starter.started.isEmpty());
    ASSERT_EQ(refusals().size(), 5);
    EXPECT_EQ(refusals().at(0).informativeText, QStringLiteral("The port must be a number from 1 to 65535."));
    EXPECT_EQ(refusals().at(3).informativeText, QStringLiteral("The host \"-J evil\" begins with \"-\"."));
    EXPECT_EQ(refusals().at(4).informativeText,
              QStringLiteral("The user name may only hold letters, digits, \".\", \"_\" and \"-\"."));
}

// A terminal that is missing or does not start is named; one that takes no command gets it to paste.
TEST_F(TerminalActionsTest, TerminalsThatCannotRunTheLoginSaySo)
{
    // Preference 3 names a terminal with no stub on PATH, so four clicks give four "not installed"
    // warnings and no start.
    startController();
    defaults.setValue(QLatin1String(OpenTerminal::DefaultKey), 3);
    for (int click = 0; click < 4; ++click) {
        this->click(&StatusMenuController::openTerminal);
    }
    EXPECT_TRUE(starter.started.isEmpty());
    // Told each time, and each time in place of the one before: one alert on screen.
    const auto onScreen = [this] {
        const auto open = alerts.open();
        return std::count_if(open.begin(), open.end(), [](const auto &shown) {
            return shown.alert.messageText == QLatin1String("Could not open the terminal");
        });
    };
    EXPECT_EQ(onScreen(), 1);
    // With starts false the starter fails the launch, and the fifth warning is the "could not be
    // started" one.
    starter.starts = false;
    defaults.setValue(QLatin1String(OpenTerminal::DefaultKey), 4);
    click(&StatusMenuController::openTerminal);
    ASSERT_EQ(refusals().size(), 5);
    EXPECT_EQ(refusals().at(0).informativeText,
              QStringLiteral("Warp is not installed. Choose another terminal in Preferences."));
    EXPECT_EQ(refusals().at(4).informativeText, QStringLiteral("Ghostty could not be started."));
    EXPECT_EQ(onScreen(), 1);

    starter.started.clear();
    starter.starts = true;
    // Installing a stub under the name preference 3 looks for makes that terminal available. It is
    // started with no arguments, and the command, joined with spaces, is put on the clipboard
    // instead.
    ASSERT_TRUE(
        QFile::copy(programs.filePath(QStringLiteral("xterm")), programs.filePath(QStringLiteral("warp-terminal"))));
    defaults.setValue(QLatin1String(OpenTerminal::DefaultKey), 3);
    click(&StatusMenuController::openTerminal);
    ASSERT_EQ(starter.started.size(), 1);
    EXPECT_EQ(starter.started.at(0).arguments, QStringList());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ssh -- forge@203.0.113.5"));
    EXPECT_EQ(alerts.shown().last().alert.messageText, QStringLiteral("Paste the command into Warp"));
}

// The public address is copied by default and the private one once usePrivateIp is set.
TEST_F(TerminalActionsTest, CopyIPAddressPutsTheSshHostOnTheClipboard)
{
    startController();
    click(&StatusMenuController::copyIPAddress);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("203.0.113.5"));

    server.usePrivateIp = true;
    click(&StatusMenuController::copyIPAddress);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("10.0.0.5"));
}

// One rule for an address that leaves Plimsy: what is copied gets pasted into a shell, and ssh resolves what
// it is given; only an address as written goes to the clipboard, only a host as written to ssh.
TEST_F(TerminalActionsTest, CopyIPAddressAndOpenTerminalTakeOnlyAHostAsWritten)
{
    const QString asWritten = QStringLiteral(" is not an address as written: a host ending in a number is an IPv4 "
                                             "address, and that is four decimal numbers from 0 to 255 without "
                                             "leading zeros, such as 203.0.113.9.");
    // shownAs is how the address appears in the copy warning, with controls written as <U+...> and
    // the value wrapped in isolates. Rows such as "[2001:db8::1]" and "web.example" are refused
    // for copying yet still open a terminal.
    const struct
    {
        QString address;
        QString shownAs;         // empty: copied
        bool opensTerminal;      // else refused
        bool sameReason = false; // the terminal refuses with the copy's reason
    } rows[] = {
        {QStringLiteral("198.51.100.9"), {}, true},
        {QStringLiteral("2001:db8::1"), {}, true},
        {QStringLiteral("::ffff:192.0.2.1"), {}, true},
        {QStringLiteral("10.0.0.1; rm -rf ~"), QStringLiteral("10.0.0.1; rm -rf ~"), false},
        {QStringLiteral("::1'$(id)'"), QStringLiteral("::1'$(id)'"), false},
        {QStringLiteral("203.0.113.5\r\nX"), QStringLiteral("\u2068203.0.113.5<U+000D><U+000A>X\u2069"), false},
        {QStringLiteral("203.0.113.5\n"), QStringLiteral("\u2068203.0.113.5<U+000A>\u2069"), false},
        {QStringLiteral("fe80::1%eth0"), QStringLiteral("fe80::1%eth0"), false},
        {QStringLiteral("[2001:db8::1]"), QStringLiteral("[2001:db8::1]"), true},
        {QStringLiteral("2001:db8::1:"), QStringLiteral("2001:db8::1:"), false},
        {QStringLiteral("web.example"), QStringLiteral("web.example"), true},
        {QStringLiteral("10.1"), QStringLiteral("10.1"), false, true},
        {QStringLiteral("012.0.0.1"), QStringLiteral("012.0.0.1"), false, true},
        {QStringLiteral("0203.0.113.9"), QStringLiteral("0203.0.113.9"), false, true},
        {QStringLiteral("010.0.0.1"), QStringLiteral("010.0.0.1"), false, true},
        {QStringLiteral("0x7f.0.0.1"), QStringLiteral("0x7f.0.0.1"), false, true},
        {QStringLiteral("127.1"), QStringLiteral("127.1"), false, true},
        {QStringLiteral("2130706433"), QStringLiteral("2130706433"), false, true},
        {QStringLiteral("web.example.1"), QStringLiteral("web.example.1"), false, true},
    };
    startController();
    // Each row resets the clipboard sentinel and counts alerts first, so only this row's copy
    // attempt is checked.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.address.toStdString());
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        const qsizetype alertsBefore = alerts.shown().size();
        server.ipAddress = row.address;
        click(&StatusMenuController::copyIPAddress);
        // For "10.1" this gives "\"10.1\"" followed by asWritten. Other refused copies end with "
        // is not an IPv4 or IPv6 address.", and the copy warning adds " Nothing was copied.".
        const QString copyReason = QStringLiteral("\"%1\"").arg(row.shownAs)
                                   + (row.sameReason ? asWritten : QStringLiteral(" is not an IPv4 or IPv6 address."));
        if (row.shownAs.isEmpty()) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), row.address);
            EXPECT_EQ(alerts.shown().size(), alertsBefore);
        } else {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
            ASSERT_EQ(alerts.shown().size(), alertsBefore + 1);
            EXPECT_EQ(alerts.shown().last().alert.messageText, QStringLiteral("Could not copy the IP address"));
            EXPECT_EQ(alerts.shown().last().alert.informativeText, copyReason + QStringLiteral(" Nothing was copied."));
        }

        // Both the starter and the refusal count are reset per row, so only this row's login
        // attempt is checked.
        starter.started.clear();
        const qsizetype refusalsBefore = refusals().size();
        click(&StatusMenuController::openTerminal);
        if (row.opensTerminal) {
            EXPECT_EQ(launched(), (QStringList{"ssh", "--", "forge@" + row.address}));
            EXPECT_EQ(refusals().size(), refusalsBefore);
            continue;
        }
        EXPECT_EQ(launched(), std::nullopt);
        ASSERT_EQ(refusals().size(), refusalsBefore + 1);
        // Only sameReason rows compare text: the login refusal equals the copy reason without the
        // copy warning's last sentence.
        if (row.sameReason) {
            EXPECT_EQ(refusals().last().informativeText, copyReason);
        }
    }
}

// No file manager tells us its front window, so both actions end quietly.
TEST_F(TerminalActionsTest, WithoutAFrontFileManagerWindowTheHereActionsDoNothing)
{
    // An empty payload stands for no front window; neither action may start anything or touch the
    // clipboard.
    startController();
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    click(&StatusMenuController::openTerminalHere, QVariant());
    click(&StatusMenuController::copyFinderWindowPath, QVariant());
    EXPECT_TRUE(starter.started.isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
}

// Through the menus a refresh builds: the items reach the actions with their server and site.
TEST_F(TerminalActionsTest, TheMenuItemsOfARefreshOpenTheirLogins)
{
    // A full refresh through the fake API gives a server with only a public address and a
    // zero-downtime site without a user.
    Account account = addAccount("Main");
    auto &forgeServer = forge.addServer(forge.addOrganization("Acme").slug, "web");
    forge.server(forgeServer.id)->attributes.insert("ip_address", "198.51.100.7");
    auto &forgeSite = forge.addSite(forgeServer.id, "shop.example");
    forge.site(forgeSite.id)->attributes.insert("zero_downtime_deployments", true);
    forge.site(forgeSite.id)->attributes.remove("user");
    // The account asks for the internal address of this server, but its private address is
    // removed, so the public one is expected.
    account.useInternalIpForServers = QList<qint64>{forgeServer.id};
    forge.server(forgeServer.id)->attributes.remove("private_ip_address");
    saveAccount(account);
    startController();
    networkUp();
    waitUntilIdle();

    QAction *serverItem = MenuItems::findItem(menu(), MenuTag::server(forgeServer.id));
    ASSERT_NE(serverItem, nullptr);
    // processEvents lets the triggered slot and any alert it raises run before the checks.
    itemTitled(serverItem->menu(), "Copy IP Address")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("198.51.100.7"));

    QAction *siteItem = MenuItems::findItem(menu(), MenuTag::site(forgeSite.id));
    ASSERT_NE(siteItem, nullptr);
    itemTitled(siteItem->menu(), "Open Terminal")->trigger();
    QCoreApplication::processEvents();
    // The missing site user falls back to the default, and zero-downtime adds "/current" to the
    // directory.
    EXPECT_EQ(launched(), siteLogin("forge@198.51.100.7", "cd 'shop.example/current' ; bash"));
}

// A bad port is refused when used, never on loading: the list and the entry itself stay.
TEST_F(TerminalActionsTest, AStoredOutOfRangePortKeepsTheListLoadingAndIsRefusedOnUse)
{
    // Two stored entries, the first with port 70000; loading must keep both.
    defaults.setValue(
        QLatin1String(CustomServerStore::Key),
        QStringLiteral(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Old","host":"old.example",)"
                       R"("user":"admin","port":70000},)"
                       R"({"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","name":"New","host":"new.example",)"
                       R"("user":"admin"}])"));
    const QList<CustomServer> servers = CustomServerStore(defaults).load();
    ASSERT_EQ(servers.size(), 2);
    // The stored port is kept as written, neither clamped nor dropped, so the refusal happens only
    // when the entry is used.
    EXPECT_EQ(servers.at(0).port, 70000);
    startController();

    click(&StatusMenuController::openCustomServerTerminal, QVariant::fromValue(servers.at(0)));
    click(&StatusMenuController::openCustomServerTerminal, QVariant::fromValue(servers.at(1)));

    // Only the second entry starts a login; launched() would fail if the first had started too.
    EXPECT_EQ(launched(), (QStringList{"ssh", "--", "admin@new.example"}));
    ASSERT_EQ(refusals().size(), 1);
    EXPECT_EQ(refusals().at(0).informativeText, CustomServer::portRangeMessage());
}
