// Names from Forge as the menu and the Action Bar show them: no control character acts on the label or on the
// command beside the name, and a site's name, a host name, shows in Unicode only where it is a valid one that
// passes for no other.
#include "ActionBarRecords.h"
#include "actionbar/ActionBarCellView.h"
#include "actionbar/ActionBarDataSource.h"
#include "actionbar/ActionBarListModel.h"
#include "menu/ServerMenu.h"
#include "platform/MenuItems.h"

#include <QFontMetrics>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// One name as received, with the menu label, Action Bar row name and optional site label expected
// for it.
struct NameRow
{
    // Used as the test-name suffix by the instantiation's name generator.
    const char *name;
    const char16_t *forgeName;
    // Expected from MenuItems::literalTitle. The rows show control, format and bidi characters as
    // <U+XXXX> text, and the mnemonic row expects '&' doubled ("a&b" → "a&&b"), while its row name
    // keeps "a&b".
    const char16_t *menuLabel;
    // The name as the Action Bar row shows it, before " → " and the command.
    const char16_t *rowName;
    // A site's name where it is kept in its ASCII form, in the menu and the row alike; none: as a server's.
    const char16_t *siteLabel = nullptr;
};

class ShownNamesTable : public ::testing::TestWithParam<NameRow>
{
};

TEST_P(ShownNamesTable, AsMenuLabelAndActionBarRow)
{
    // fromUtf16 reads up to the terminating zero, so characters past U+FFFF, such as \U00013430,
    // arrive as surrogate pairs.
    const QString forgeName = QString::fromUtf16(GetParam().forgeName);
    const QString menuLabel = QString::fromUtf16(GetParam().menuLabel);
    const QString rowName = QString::fromUtf16(GetParam().rowName);
    // Used only for its webhooks, which siteItems needs.
    ActionBarRecords records;
    const auto owner = std::make_shared<const Account>(account(QStringLiteral("A")));

    const Server named = server(1, forgeName);
    // The same raw name must give the same label in the menu as in the row checked next.
    EXPECT_EQ(MenuItems::literalTitle(*named.name), menuLabel);
    // The first server item is expected to be the reboot command, so its label is the row name
    // plus " → Reboot Server".
    EXPECT_EQ(ActionBarListModel::label(ActionBarDataSource::serverItems(named, owner).first()),
              rowName + QStringLiteral(" → Reboot Server"));

    const Site site = test::site(2, forgeName, 1);
    // Rows without a siteLabel expect the site to show exactly like the server. Rows with one
    // expect that ASCII form in the menu and in the row alike.
    const QString siteLabel = GetParam().siteLabel ? QString::fromUtf16(GetParam().siteLabel) : menuLabel;
    EXPECT_EQ(MenuItems::literalTitle(ServerMenu::siteTitle(site)), siteLabel);
    // The site sits on a server named plainly "web", so only the site's own name can change the
    // label.
    const QList<ActionBarItem> siteItems =
        ActionBarDataSource::siteItems(site, server(1, QStringLiteral("web")), owner, {}, records.webhooks);
    // A row that gives a siteLabel expects that ASCII form here and no row name; otherwise the row
    // name as for the server.
    EXPECT_EQ(ActionBarListModel::label(siteItems.first()),
              (GetParam().siteLabel ? siteLabel : rowName) + QStringLiteral(" → Deploy Site"));
}

// In the first eight rows every control, bidi, invisible or format character shows as <U+XXXX> and
// the row name equals the menu label. Where a name keeps non-ASCII characters (rightToLeftName
// through lookAlikeInAnXnLabel), the row name is wrapped in U+2068…U+2069 so its direction cannot
// spill onto the command. A joiner or selector kept in one row (after a virama, between Persian
// letters, FE0F after an emoji) shows as <U+XXXX> in others.
INSTANTIATE_TEST_SUITE_P(Names,
                         ShownNamesTable,
                         ::testing::Values(NameRow{"rightToLeftOverride",
                                                   u"shop.\u202Eelpmaxe.com",
                                                   u"shop.<U+202E>elpmaxe.com",
                                                   u"shop.<U+202E>elpmaxe.com",
                                                   u"shop.xn--elpmaxe-z76c.com"},
                                           NameRow{"embeddingAndPop",
                                                   u"\u202Bweb\u202C-1",
                                                   u"<U+202B>web<U+202C>-1",
                                                   u"<U+202B>web<U+202C>-1",
                                                   u"xn--web-1-1y3bk"},
                                           NameRow{"isolates",
                                                   u"\u2067evil\u2069.com\u2066",
                                                   u"<U+2067>evil<U+2069>.com<U+2066>",
                                                   u"<U+2067>evil<U+2069>.com<U+2066>",
                                                   u"xn--evil-zl7aqa.xn--com-mx0a"},
                                           NameRow{"marks",
                                                   u"a\u200Fb\u200Ec\u061C",
                                                   u"a<U+200F>b<U+200E>c<U+061C>",
                                                   u"a<U+200F>b<U+200E>c<U+061C>",
                                                   u"xn--abc-hye2234aea"},
                                           NameRow{"invisibles",
                                                   u"sh\u00ADop\u200B\u2060\uFEFF\u3164.com",
                                                   u"sh<U+00AD>op<U+200B><U+2060><U+FEFF><U+3164>.com",
                                                   u"sh<U+00AD>op<U+200B><U+2060><U+FEFF><U+3164>.com",
                                                   u"xn--shop-rga6929b9qa620iyy00b.com"},
                                           NameRow{"lineBreaks",
                                                   u"web\n1\u2029",
                                                   u"web<U+000A>1<U+2029>",
                                                   u"web<U+000A>1<U+2029>",
                                                   u"xn--web<U+000A>1-uy3b"},
                                           NameRow{"formatCharacters",
                                                   u"a\uFFF9b\u0605c\U00013430d\U000110BDe",
                                                   u"a<U+FFF9>b<U+0605>c<U+13430>d<U+110BD>e",
                                                   u"a<U+FFF9>b<U+0605>c<U+13430>d<U+110BD>e",
                                                   u"xn--abcde-k6g82095bfb2asx0e"},
                                           NameRow{"joinerAfterASCII",
                                                   u"ab\u200Dc\uFE0F",
                                                   u"ab<U+200D>c<U+FE0F>",
                                                   u"ab<U+200D>c<U+FE0F>",
                                                   u"xn--abc-fn0au546k"},
                                           NameRow{"rightToLeftName",
                                                   u"\u05D0\u05EA\u05E8.example",
                                                   u"\u05D0\u05EA\u05E8.example",
                                                   u"\u2068\u05D0\u05EA\u05E8.example\u2069"},
                                           NameRow{"persianJoiner",
                                                   u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0645",
                                                   u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0645",
                                                   u"\u2068\u0645\u06CC\u200C\u062E\u0648\u0627\u0645\u2069",
                                                   u"xn--mgbn2ecn40f260k"},
                                           // A joiner only where a script needs it; a presentation selector only
                                           // right after an emoji.
                                           NameRow{"emojiSequence",
                                                   u"dev-\U0001F469\u200D\U0001F4BB-\u2764\uFE0F",
                                                   u"dev-\U0001F469<U+200D>\U0001F4BB-\u2764\uFE0F",
                                                   u"\u2068dev-\U0001F469<U+200D>\U0001F4BB-\u2764\uFE0F\u2069",
                                                   u"xn--dev---0t3b016cfv23b4lnpqxa"},
                                           NameRow{"joinersAfterALetter",
                                                   u"prod-\u00E9\u200D\u200C\uFE0F",
                                                   u"prod-\u00E9<U+200D><U+200C><U+FE0F>",
                                                   u"\u2068prod-\u00E9<U+200D><U+200C><U+FE0F>\u2069",
                                                   u"xn--prod--fsa1196cha12622c"},
                                           NameRow{"joinerAfterAVirama",
                                                   u"\u0915\u094D\u200D\u0937",
                                                   u"\u0915\u094D\u200D\u0937",
                                                   u"\u2068\u0915\u094D\u200D\u0937\u2069",
                                                   u"xn--11b2ezcw70k"},
                                           // A site's labels are judged one by one, whatever the others are.
                                           NameRow{"lookAlikeBesideAnUndecodableLabel",
                                                   u"\u0430\u0440\u0440\u04CF\u0435.xn--a_b",
                                                   u"\u0430\u0440\u0440\u04CF\u0435.xn--a_b",
                                                   u"\u2068\u0430\u0440\u0440\u04CF\u0435.xn--a_b\u2069",
                                                   u"xn--80ak6aa92e.xn--a_b"},
                                           NameRow{"lookAlikeInAnXnLabel",
                                                   u"xn--\u0440\u0430\u0443\u0440\u0430\u04CF-.com",
                                                   u"xn--\u0440\u0430\u0443\u0440\u0430\u04CF-.com",
                                                   u"\u2068xn--\u0440\u0430\u0443\u0440\u0430\u04CF-.com\u2069",
                                                   u"xn--xn----7vea0kb3a65m.com"},
                                           NameRow{"mnemonic", u"a&b", u"a&&b", u"a&b"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A name too long for its row is cut in its middle, never the command beside it: a server's rows stay told
// apart, and a host name keeps the end that says whose it is.
TEST(ShownNamesInRows, ALongNameKeepsTheCommandWholeAndItsEnd)
{
    // A fixed 13-pixel font and width make the cut repeatable across machines.
    QFont font;
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const int width = 448;
    const QString domain =
        QStringLiteral("bank.com.account-security-verification-center-signin-session-renewal.evil.example");
    // One name with no dots and one long host name, each tried with two commands of different
    // length.
    for (const QString &name : {QString(200, u'L'), domain}) {
        QStringList rows;
        for (const QString &command : {QStringLiteral("Reboot Server"), QStringLiteral("Deploy Site")}) {
            // shownLabel fits name and command into width pixels using these metrics.
            const QString shown = ActionBarCellView::shownLabel(name, command, metrics, width);
            // The command and its arrow always survive whole at the end.
            EXPECT_TRUE(shown.endsWith(QStringLiteral(" → ") + command)) << shown.toStdString();
            EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
            rows << shown;
        }
        // The text before the arrow differs from the full name, so the name itself was shortened.
        EXPECT_NE(rows.first().section(u'→', 0, 0), name + u' ');
        if (name == domain) {
            // The host name keeps its first label and, after the cut, its last labels, all inside
            // U+2068…U+2069 before the arrow.
            EXPECT_TRUE(rows.first().startsWith(QStringLiteral("\u2068bank."))) << rows.first().toStdString();
            EXPECT_TRUE(rows.first().contains(QStringLiteral(".evil.example\u2069 → "))) << rows.first().toStdString();
        }
    }
    // A name that fits comes back unchanged, and plain ASCII "web-1" gets no isolate marks.
    EXPECT_EQ(ActionBarCellView::shownLabel(QStringLiteral("web-1"), QStringLiteral("Reboot Server"), metrics, width),
              QStringLiteral("web-1 → Reboot Server"));
}

} // namespace
