/*
 * Tests the Servers tab of the preferences window on top of PreferencesFixture. The tests open the
 * tab, drive the add or edit sheet, and compare what CustomServerStore loads, which notifications
 * were posted and the titles in the tray menu's custom-servers submenu. A table of inputs checks
 * the sheet's validation: Save stays disabled and a reason appears, both on a label and as the
 * offending field's accessible description, unless name, host, user and port are acceptable. The
 * other tests cover add, cancel, edit, drag reorder, confirmed delete, and per-server settings
 * that take effect only when their sheet ends.
 */
#include "preferences/CustomServersTab.h"

#include "PreferencesFixture.h"
#include "core/NotificationNames.h"
#include "menu/CustomServerStore.h"
#include "menu/MenuTags.h"
#include "platform/MenuItems.h"
#include "preferences/PreferencesNativeTable.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// The four texts of the custom-server form.
struct Texts
{
    QString name;
    QString host;
    QString user;
    QString port;
};

// The Servers tab with the real status menu beside it.
class CustomServersTabTest : public PreferencesFixture
{
protected:
    // Records each post of the two watched names into posted; observer belongs to the fixture, so
    // it outlives every post.
    void SetUp() override
    {
        PreferencesFixture::SetUp();
        for (const auto name : {NotificationNames::customServersDidChange, NotificationNames::accountsChanged}) {
            NotificationCenter::defaultCenter().addObserver(
                name, &observer, [this](const Notification &n) { posted << n.name; });
        }
    }

    CustomServersTab *openTab()
    {
        openWindow("Servers");
        return find<CustomServersTab>("serversTab");
    }

    // Opens the add or edit form and types the texts over what it shows.
    QPointer<QDialog> fillForm(CustomServersTab *tab, const char *button, const Texts &texts)
    {
        // The button must open the sheet. A failed open only records a failure and returns null,
        // so callers should check it.
        click(tab, button);
        QPointer<QDialog> form = sheet("customServerSheet");
        EXPECT_TRUE(isOpen(form));
        if (form) {
            const std::pair<const char *, QString> fields[] = {{"nameField", texts.name},
                                                               {"hostField", texts.host},
                                                               {"userField", texts.user},
                                                               {"portField", texts.port}};
            for (const auto &[name, text] : fields) {
                // As pasted: control characters reach the field too.
                auto *field = find<QLineEdit>(name, form);
                // selectAll then insert replaces what an edit sheet shows, instead of appending to
                // it.
                field->selectAll();
                field->insert(text);
            }
        }
        // The QPointer turns null if the sheet is deleted.
        return form;
    }

    QStringList storedNames() const
    {
        QStringList names;
        // CustomServerStore takes a non-const UserDefaults, hence the cast; names come in stored
        // order.
        for (const CustomServer &server : CustomServerStore(const_cast<UserDefaults &>(defaults)).load()) {
            names << server.name;
        }
        return names;
    }

    void select(CustomServersTab *tab, const QUuid &id)
    {
        find<PreferencesNativeTable>("customServersTable", tab)->selectId(id);
        // Lets the selection change reach the tab before the next click.
        QCoreApplication::processEvents();
    }

    QStringList customServersSubmenu() const
    {
        // Follows the menu item tagged CustomServers to its submenu; a missing item would crash.
        return titles(MenuItems::itemWithTag(menu(), MenuTags::CustomServers)->menu());
    }

    QObject observer;
    QStringList posted;
};

struct FormRow
{
    const char *name;
    Texts texts;
    // The port stored when saved; a reason when refused.
    std::optional<qint64> port;
    // Text the problem label must contain; empty means the row is valid and is saved.
    QString reason;
    // The field whose description the reason is.
    const char *field = nullptr;
};

// gtest prints a row by its name only.
void PrintTo(const FormRow &row, std::ostream *out)
{
    *out << row.name;
}

class CustomServerFormTest : public CustomServersTabTest, public ::testing::WithParamInterface<FormRow>
{
};

TEST_P(CustomServerFormTest, SavesOnlyWhatAnSshLoginMayBeGiven)
{
    const FormRow &row = GetParam();
    CustomServersTab *tab = openTab();
    // The first open with nothing typed shows no reason and a disabled Save; it is rejected before
    // the real fill.
    click(tab, "addButton");
    // Nothing typed yet: no complaint, only a Save that waits.
    EXPECT_FALSE(find<QLabel>("formProblemLabel", sheet("customServerSheet"))->isVisible());
    EXPECT_FALSE(find<QAbstractButton>("saveButton", sheet("customServerSheet"))->isEnabled());
    sheet("customServerSheet")->reject();
    QPointer<QDialog> form = fillForm(tab, "addButton", row.texts);
    auto *save = find<QAbstractButton>("saveButton", form);
    auto *reason = find<QLabel>("formProblemLabel", form);
    if (!row.reason.isEmpty()) {
        EXPECT_FALSE(save->isEnabled());
        EXPECT_TRUE(reason->isVisible());
        EXPECT_TRUE(reason->text().contains(row.reason)) << reason->text().toStdString();
        // Only the named field carries the reason as its description; the other three are empty.
        for (const char *field : {"nameField", "hostField", "userField", "portField"}) {
            EXPECT_EQ(find<QLineEdit>(field, form)->accessibleDescription(),
                      qstrcmp(field, row.field) == 0 ? reason->text() : QString())
                << field;
        }
        // Return does not get past the disabled button either.
        QTest::keyClick(find<QLineEdit>("portField", form), Qt::Key_Return);
        // The sheet stays open and nothing reaches the store.
        EXPECT_TRUE(isOpen(form));
        EXPECT_TRUE(storedNames().isEmpty());
        return;
    }
    EXPECT_FALSE(reason->isVisible());
    click(form, "saveButton");
    EXPECT_FALSE(isOpen(form));
    const QList<CustomServer> stored = CustomServerStore(defaults).load();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().name, row.texts.name);
    EXPECT_EQ(stored.first().host, row.texts.host);
    // An empty port stores std::nullopt.
    EXPECT_EQ(stored.first().port, row.port);
    EXPECT_EQ(posted, QStringList{"customServersDidChange"});
}

// Part of every port refusal's text.
const QString PortReason = QStringLiteral("from 1 to 65535");

// A port is taken only as plain digits from 1 to 65535. A sign, a blank, a letter, 0, 65536 and
// above, or twenty digits are refused. An empty port saves none. Host and user are refused for
// blanks, control characters or a leading "-". A name of blanks counts as empty.
const FormRow FormRows[] = {
    {"Port22", {"Box", "box.example", "admin", "22"}, 22, {}},
    {"Port2222", {"Box", "10.0.0.2", "deploy", "2222"}, 2222, {}},
    {"NoPort", {"Box", "[::1]", "admin", ""}, std::nullopt, {}},
    {"Port0", {"Box", "box.example", "admin", "0"}, std::nullopt, PortReason, "portField"},
    {"Port65536", {"Box", "box.example", "admin", "65536"}, std::nullopt, PortReason, "portField"},
    {"Port70000", {"Box", "box.example", "admin", "70000"}, std::nullopt, PortReason, "portField"},
    {"PlusSign", {"Box", "box.example", "admin", "+22"}, std::nullopt, PortReason, "portField"},
    {"MinusSign", {"Box", "box.example", "admin", "-5"}, std::nullopt, PortReason, "portField"},
    {"LeadingBlank", {"Box", "box.example", "admin", " 22"}, std::nullopt, PortReason, "portField"},
    {"TrailingLetter", {"Box", "box.example", "admin", "22a"}, std::nullopt, PortReason, "portField"},
    {"TwentyDigits", {"Box", "box.example", "admin", "12345678901234567890"}, std::nullopt, PortReason, "portField"},
    {"BlankName", {"   ", "box.example", "admin", ""}, std::nullopt, "name is empty", "nameField"},
    {"HostWithABlank", {"Box", "box example", "admin", ""}, std::nullopt, "host may only hold", "hostField"},
    {"HostAnOption", {"Box", "-oProxyCommand=touch", "admin", ""}, std::nullopt, "begins with \"-\"", "hostField"},
    {"HostWithAControlCharacter",
     {"Box", "box\x01.example", "admin", ""},
     std::nullopt,
     "host may only hold",
     "hostField"},
    {"UserWithABlank", {"Box", "box.example", "ad min", ""}, std::nullopt, "user name may only hold", "userField"},
    {"UserAnOption", {"Box", "box.example", "-lroot", ""}, std::nullopt, "begins with \"-\"", "userField"},
    {"UserWithAControlCharacter",
     {"Box", "box.example", "ad\tmin", ""},
     std::nullopt,
     "user name may only hold",
     "userField"},
    {"EmptyUser", {"Box", "box.example", "", ""}, std::nullopt, "user name is empty", "userField"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, CustomServerFormTest, ::testing::ValuesIn(FormRows), [](const auto &info) {
    return std::string(info.param.name);
});

TEST_F(CustomServersTabTest, AddEditDeleteAndReorderReachTheTraySubmenu)
{
    // Alerts shown at start are ended so that the count below sees only the delete confirmation.
    start();
    for (const auto &shown : alerts.open()) {
        alerts.close(shown.id);
    }
    CustomServersTab *tab = openTab();
    // Typed key by key into an empty sheet; each host is the lowered name plus ".example".
    for (const char *name : {"Alpha", "Bravo", "Charlie"}) {
        click(tab, "addButton");
        QPointer<QDialog> form = sheet("customServerSheet");
        ASSERT_TRUE(isOpen(form));
        QTest::keyClicks(find<QLineEdit>("nameField", form), name);
        QTest::keyClicks(find<QLineEdit>("hostField", form), QString(name).toLower() + ".example");
        QTest::keyClicks(find<QLineEdit>("userField", form), "admin");
        click(form, "saveButton");
    }
    EXPECT_EQ(storedNames(), (QStringList{"Alpha", "Bravo", "Charlie"}));
    EXPECT_EQ(customServersSubmenu(), (QStringList{"Alpha", "Bravo", "Charlie"}));

    // Cancel leaves everything as it was.
    fillForm(tab, "addButton", {"Delta", "delta.example", "admin", ""});
    click(sheet("customServerSheet"), "cancelButton");
    // Three saves posted three notifications; the cancelled sheet posted none.
    EXPECT_EQ(posted.size(), 3);

    const QList<CustomServer> added = CustomServerStore(defaults).load();
    select(tab, added.at(1).id);
    QPointer<QDialog> form = fillForm(tab, "editButton", {"Bravo 2", "bravo.example", "root", "2222"});
    EXPECT_EQ(form->windowTitle(), "Edit Custom Server");
    click(form, "saveButton");
    const QList<CustomServer> edited = CustomServerStore(defaults).load();
    EXPECT_EQ(edited.at(1).id, added.at(1).id);
    // The edit keeps the id, and the new user and port show up in the ssh command.
    EXPECT_EQ(edited.at(1).sshCommand(), "ssh -p 2222 root@bravo.example");
    EXPECT_EQ(find<PreferencesNativeTable>("customServersTable", tab)->tableModel().rows().at(1).cells,
              (QStringList{"Bravo 2", "ssh -p 2222 root@bravo.example"}));

    // A drag of the first row below the last.
    PreferencesTableModel &model = find<PreferencesNativeTable>("customServersTable", tab)->tableModel();
    // A drop at row 3, past the last of three rows, moves the first row to the end.
    const std::unique_ptr<QMimeData> first(model.mimeData({model.index(0, 0)}));
    ASSERT_TRUE(model.dropMimeData(first.get(), Qt::MoveAction, 3, 0, {}));
    QCoreApplication::processEvents();
    EXPECT_EQ(storedNames(), (QStringList{"Bravo 2", "Charlie", "Alpha"}));
    EXPECT_EQ(customServersSubmenu(), (QStringList{"Bravo 2", "Charlie", "Alpha"}));

    // Selects by id, so Charlie is found even though the drag moved it.
    select(tab, added.at(2).id);
    click(tab, "removeButton");
    ASSERT_EQ(alerts.open().size(), 1);
    EXPECT_EQ(alerts.open().first().alert.messageText, "Delete Server?");
    EXPECT_EQ(alerts.open().first().alert.informativeText, "Are you sure you want to delete “Charlie”?");
    // Deleting clears the selection, and Remove is disabled again.
    answer("Delete");
    EXPECT_EQ(storedNames(), (QStringList{"Bravo 2", "Alpha"}));
    EXPECT_EQ(customServersSubmenu(), (QStringList{"Bravo 2", "Alpha"}));
    EXPECT_EQ(tab->selectedServerID(), std::nullopt);
    EXPECT_FALSE(find<QWidget>("removeButton", tab)->isEnabled());
}

TEST_F(CustomServersTabTest, HidingAServerTakesItOutOfTheMenuWhenTheSheetEnds)
{
    // Two servers in one organisation; beta gets a private address.
    const Account account = addAccount("Main");
    const QString organization = forge.addOrganization("Acme").slug;
    const qint64 alpha = forge.addServer(organization, "alpha").id;
    const qint64 beta = forge.addServer(organization, "beta").id;
    forge.server(beta)->attributes["private_ip_address"] = "10.0.0.7";
    start();
    networkUp();
    waitUntilIdle();
    // Loads the forge servers into the menu first, so that hiding beta below has something to
    // remove.
    ASSERT_TRUE(titles(menu()).contains("beta"));
    CustomServersTab *tab = openTab();

    click(tab, "configureServersButton");
    QPointer<QDialog> settings = sheet("serverSettingsSheet");
    ASSERT_TRUE(isOpen(settings));
    EXPECT_EQ(find<QLabel>("serverNameLabel", settings)->text(), "alpha");
    // Done without a change posts nothing.
    click(settings, "doneButton");
    EXPECT_TRUE(posted.isEmpty());

    click(tab, "configureServersButton");
    settings = sheet("serverSettingsSheet");
    find<PreferencesNativeTable>("serversTable", settings)->selectId(QVariant(beta));
    QCoreApplication::processEvents();
    EXPECT_EQ(find<QLabel>("internalIpLabel", settings)->text(), "10.0.0.7");
    find<QCheckBox>("hideInMenuCheckBox", settings)->click();
    find<QCheckBox>("useInternalIpCheckBox", settings)->click();
    // Neither checkbox posts anything until Done, which posts accountsChanged once and stores both
    // lists for beta.
    EXPECT_TRUE(posted.isEmpty());
    click(settings, "doneButton");
    EXPECT_EQ(posted, QStringList{"accountsChanged"});
    const std::optional<Account> stored = AccountManager::findAccount(*account.uuid, defaults);
    EXPECT_EQ(stored->hiddenServers, QList<qint64>{beta});
    EXPECT_EQ(stored->useInternalIpForServers, QList<qint64>{beta});

    // After the menu rebuilds, beta is gone while alpha stays.
    waitUntilIdle();
    EXPECT_TRUE(titles(menu()).contains("alpha"));
    EXPECT_FALSE(titles(menu()).contains("beta"));
    Q_UNUSED(alpha);
}

} // namespace
