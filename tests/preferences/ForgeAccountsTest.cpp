/*
 * Drives the Forge Accounts tab of the Preferences window through its widgets and checks what
 * reaches the stored accounts, the API key store and the notification center. SetUp builds the
 * fake forge with "good-key" as its valid key and records every accountsChanged and
 * accountsReordered notification in posted. Helpers open the tab, fill the Add sheet as a paste
 * would, select a row by UUID and read stored names back. Tests that need the status menu call
 * startMenu before openTab, and the others work on the tab alone. A parameterised suite at the end
 * checks which name and key inputs enable Add.
 */
#include "FlakyKeychain.h"
#include "PreferencesFixture.h"
#include "core/NotificationNames.h"
#include "core/URLConstants.h"
#include "preferences/ForgeTab.h"
#include "preferences/PreferencesNativeTable.h"

#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace plimsy;
using namespace plimsy::test;

namespace {

// The Forge Accounts tab with the real status menu beside it, signed in and online.
class ForgeAccountsTest : public PreferencesFixture
{
protected:
    // Runs the base fixture's setup before touching forge. It then subscribes observer to both
    // account notifications, appending each name to posted so a test can check exactly which
    // notifications were sent and how many times.
    void SetUp() override
    {
        PreferencesFixture::SetUp();
        forge.buildAccount(1, 2, 3);
        forge.setValidKeys({"good-key"});
        for (const auto name : {NotificationNames::accountsChanged, NotificationNames::accountsReordered}) {
            NotificationCenter::defaultCenter().addObserver(
                name, &observer, [this](const Notification &n) { posted << n.name; });
        }
    }

    // The menu is up and idle; the first start's Preferences notice is dismissed.
    void startMenu()
    {
        start();
        networkUp();
        waitUntilIdle();
        // Closing each open alert leaves alerts.open() empty, so later checks on open alerts see
        // only the alerts the test itself causes.
        for (const auto &shown : alerts.open()) {
            alerts.close(shown.id);
        }
    }

    // Replaces any earlier window and selects the tab before showing the window. It then pumps the
    // event loop once so queued work finishes before find looks up the tab by its object name.
    ForgeTab *openTab(PreferencesServices with)
    {
        window = std::make_unique<PreferencesWindowController>(with);
        window->selectTab("Forge Accounts");
        window->showWindow();
        QCoreApplication::processEvents();
        return find<ForgeTab>("forgeAccountsTab");
    }
    // Uses the fixture's default services; the other overload lets a test swap one service, as the
    // failing key store test does.
    ForgeTab *openTab() { return openTab(preferencesServices()); }

    // Opens the Add sheet and fills it in as a user pasting the key would.
    QPointer<QDialog> fillAddSheet(ForgeTab *tab, const QString &name, const QString &key)
    {
        click(tab, "addButton");
        QPointer<QDialog> added = sheet("addForgeAccountSheet");
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void; callers ASSERT on the returned pointer instead.
        EXPECT_NE(added, nullptr);
        // Guarded so that a missing sheet fails the expectation above without a null dereference.
        if (added) {
            // The name is typed as keystrokes. The key goes in by insertPlainText, as a paste
            // would, so any spaces, tabs and line breaks in it reach the field unchanged.
            QTest::keyClicks(find<QLineEdit>("accountNameField", added), name);
            find<QPlainTextEdit>("apiKeyField", added)->insertPlainText(key);
        }
        return added;
    }

    QStringList storedNames()
    {
        QStringList names;
        for (const Account &account : AccountManager::loadAccounts(defaults)) {
            names << account.name.value_or("<none>");
        }
        return names;
    }

    // Selects the row by UUID and pumps events so the tab's selection handling runs, then asserts
    // that the tab reports that account. account.uuid is dereferenced, so it must be set.
    void select(ForgeTab *tab, const Account &account)
    {
        find<PreferencesNativeTable>("accountsTable", tab)->selectId(*account.uuid);
        QCoreApplication::processEvents();
        ASSERT_EQ(tab->selectedAccountUUID(), account.uuid);
    }

    // observer only anchors the subscriptions made in SetUp; posted holds notification names in
    // arrival order.
    QObject observer;
    QStringList posted;
};

} // namespace

// Name and key are padded with spaces, a tab and a newline. The stored account must read "Work"
// with key "good-key", the sheet must be window-modal, and after the next idle the menu must list
// each of forge's servers.
TEST_F(ForgeAccountsTest, AnAcceptedKeyAddsOneTrimmedAccountWhoseServersReachTheMenu)
{
    startMenu();
    ForgeTab *tab = openTab();
    QPointer<QDialog> added = fillAddSheet(tab, "  Work  ", " \tgood-key\n");
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->isModal());
    EXPECT_EQ(added->windowModality(), Qt::WindowModal);
    click(added, "addButton");
    // The key check may finish after the click returns, so the test waits up to 20 seconds for the
    // sheet to close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isOpen(added); }, 20'000));

    const QList<Account> stored = AccountManager::loadAccounts(defaults);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().name, "Work");
    EXPECT_EQ(keys.apiKey(*stored.first().uuid), "good-key");
    // One key in the store means the check left nothing behind beside the account's own key.
    EXPECT_EQ(keys.apiKeys().size(), 1);
    EXPECT_EQ(posted, QStringList{"accountsChanged"});
    EXPECT_TRUE(alerts.open().isEmpty());
    EXPECT_EQ(tab->accounts(), stored);

    // The new account's servers arrive through the menu's own refresh, so the test waits for idle
    // before counting two servers and one menu item per forge server.
    waitUntilIdle();
    EXPECT_EQ(appState.serverList.size(), 2);
    for (const FakeForge::Server &server : forge.servers()) {
        EXPECT_NE(itemTitled(menu(), server.name()), nullptr) << server.name().toStdString();
    }
}

// By keyboard alone nothing typed is lost: Return in the key field adds as the button says, without a line
// break in the key, and Tab from there goes on to Add.
TEST_F(ForgeAccountsTest, ByKeyboardReturnAddsAndTabGoesOnToAdd)
{
    ForgeTab *tab = openTab();
    click(tab, "addButton");
    QPointer<QDialog> added = sheet("addForgeAccountSheet");
    ASSERT_NE(added, nullptr);
    auto *name = find<QLineEdit>("accountNameField", added);
    auto *key = find<QPlainTextEdit>("apiKeyField", added);
    name->setFocus();
    QTest::keyClicks(name, "Work");
    QTest::keyClick(name, Qt::Key_Tab);
    ASSERT_EQ(added->focusWidget(), key);
    // With the key field empty, Return neither inserts a newline nor adds, since Add needs a key.
    QTest::keyClick(key, Qt::Key_Return);
    EXPECT_EQ(key->toPlainText(), "");
    EXPECT_TRUE(isOpen(added));

    // Pasted from a page that broke it over two lines.
    key->insertPlainText("good-\nkey");
    // Tab leaves the key field instead of inserting a tab character, and Backtab from Add returns
    // focus to it.
    QTest::keyClick(key, Qt::Key_Tab);
    EXPECT_EQ(added->focusWidget(), find<QWidget>("addButton", added));
    QTest::keyClick(added->focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(added->focusWidget(), key);
    QTest::keyClick(key, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isOpen(added); }, 20'000));
    const QList<Account> stored = AccountManager::loadAccounts(defaults);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().name, "Work");
    // The line break inside the pasted key is dropped, so "good-\nkey" is stored as "good-key".
    EXPECT_EQ(keys.apiKey(*stored.first().uuid), "good-key");
}

TEST_F(ForgeAccountsTest, ARefusedKeyAsksAndOnlySaveAnywayKeepsTheAccount)
{
    startMenu();
    ForgeTab *tab = openTab();
    QPointer<QDialog> added = fillAddSheet(tab, "Side", "bad-key");
    ASSERT_NE(added, nullptr);
    click(added, "addButton");
    // Help opens the help URL through opener. The alert that was answered is then checked for its
    // text, its three buttons and its parent sheet.
    answer("Help");
    const auto question = alerts.shown().last().alert;
    EXPECT_EQ(question.messageText, "Error while trying to communicate with Forge API");
    EXPECT_EQ(question.buttons, (QStringList{"Save Anyway", "Cancel", "Help"}));
    EXPECT_EQ(question.window, added);
    EXPECT_EQ(opener.opened, QList{QUrl(apiKeyHelpURL())});
    // The same question comes back half a second later.
    EXPECT_TRUE(alerts.open().isEmpty());
    // After 500 ms on the fake clock the question is up again, and Cancel dismisses it.
    advanceClock(std::chrono::milliseconds(500));
    answer("Cancel");

    // Cancel keeps the sheet with its text and leaves no account, no key and no notification.
    EXPECT_TRUE(isOpen(added));
    EXPECT_EQ(find<QLineEdit>("accountNameField", added)->text(), "Side");
    EXPECT_TRUE(AccountManager::loadAccounts(defaults).isEmpty());
    EXPECT_TRUE(keys.apiKeys().isEmpty()) << "the key of the account not added stayed behind";
    EXPECT_TRUE(posted.isEmpty());

    // Retrying with the same input asks again. Save Anyway stores the account with the refused
    // key, closes the sheet and posts one accountsChanged.
    click(added, "addButton");
    answer("Save Anyway");
    EXPECT_FALSE(isOpen(added));
    const QList<Account> stored = AccountManager::loadAccounts(defaults);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(keys.apiKeys(), (QMap<QString, QString>{{*stored.first().uuid, "bad-key"}}));
    EXPECT_EQ(posted, QStringList{"accountsChanged"});

    // A sheet closed after a failed check leaves no key either.
    QPointer<QDialog> again = fillAddSheet(tab, "Third", "other-bad-key");
    ASSERT_NE(again, nullptr);
    click(again, "addButton");
    answer("Cancel");
    click(again, "cancelButton");
    // Only Side's key remains; the key checked for Third is gone and no account was added.
    EXPECT_EQ(keys.apiKeys().size(), 1);
    EXPECT_EQ(storedNames(), QStringList{"Side"});
}

TEST_F(ForgeAccountsTest, AKeyStoreThatRefusesWritesKeepsKeysAndAccountsTogether)
{
    // The tab gets an APIKeyManager over FlakyKeychain, and a Kept account with its key is stored
    // while writes still succeed.
    auto store = std::make_unique<FlakyKeychain>(keyService);
    // A reference taken before the move, so the test can still set writesFail on the keychain that
    // flakyKeys now owns.
    FlakyKeychain &flaky = *store;
    APIKeyManager flakyKeys(std::move(store));
    PreferencesServices with = preferencesServices();
    with.forge.apiKeys = &flakyKeys;
    ASSERT_TRUE(flakyKeys.setAPIKey("KEPT", "kept-key"));
    Account kept;
    kept.name = "Kept";
    kept.uuid = "KEPT";
    AccountManager::saveAccounts({kept}, defaults);
    // From here, writes to the key store are set to fail.
    flaky.writesFail = true;

    ForgeTab *tab = openTab(with);
    QPointer<QDialog> added = fillAddSheet(tab, "Work", "good-key");
    ASSERT_NE(added, nullptr);
    click(added, "addButton");
    // Adding then shows a single alert, keeps the sheet open and stores no new account.
    ASSERT_EQ(alerts.open().size(), 1);
    EXPECT_EQ(alerts.open().first().alert.messageText, "Could Not Save the API Key");
    EXPECT_TRUE(isOpen(added));
    EXPECT_EQ(storedNames(), QStringList{"Kept"});
    alerts.close(alerts.open().first().id);
    click(added, "cancelButton");

    // Deleting also needs the key store. With it failing, the account stays stored, its key stays
    // readable and nothing is posted.
    select(tab, kept);
    click(tab, "removeButton");
    answer("Delete");
    ASSERT_EQ(alerts.open().size(), 1);
    EXPECT_EQ(alerts.open().first().alert.messageText, "Could Not Delete Account");
    EXPECT_EQ(storedNames(), QStringList{"Kept"});
    // Reads the key back through a separate SimpleKeychain on the same service rather than through
    // flakyKeys.
    EXPECT_EQ(APIKeyManager(std::make_unique<SimpleKeychain>(keyService)).apiKey("KEPT"), "kept-key");
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(ForgeAccountsTest, RenameKeepsWhatWasWrittenElsewhereAndDeleteTakesTheKeyAlong)
{
    const Account first = addAccount("First");
    const Account second = addAccount("Second");
    ForgeTab *tab = openTab();
    EXPECT_EQ(storedNames(), (QStringList{"First", "Second"}));
    EXPECT_FALSE(find<QWidget>("removeButton", tab)->isEnabled());

    // A double click selects the row and opens the rename sheet for it.
    auto *table = find<PreferencesNativeTable>("accountsTable", tab);
    // Row 1 is Second, matching the stored order First, Second checked above.
    const QRect row = table->visualRect(table->tableModel().index(1, 0));
    // A single click comes before the double click, as it does with a real mouse.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->selectedAccountUUID(), second.uuid);
    QPointer<QDialog> rename = sheet("renameForgeAccountSheet");
    ASSERT_NE(rename, nullptr);
    auto *name = find<QLineEdit>("nameField", rename);
    EXPECT_EQ(name->text(), "Second");

    // Meanwhile another part of Preferences hides a server of the account.
    Account elsewhere = *AccountManager::findAccount(*second.uuid, defaults);
    elsewhere.addHiddenServer(7);
    // Saved while the sheet is open. The rename must keep hiddenServers {7} and not write back the
    // account as it was read when the sheet opened.
    saveAccount(elsewhere);

    // A blank name disables Save; only spaces count as blank here.
    name->setText("   ");
    EXPECT_FALSE(find<QWidget>("saveButton", rename)->isEnabled());
    name->setText("  Renamed ");
    // Return presses the button that has the keyboard: "Cancel" keeps the sheet's text unsaved.
    auto *cancel = find<QPushButton>("cancelButton", rename);
    cancel->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(isOpen(rename));
    EXPECT_EQ(AccountManager::findAccount(*second.uuid, defaults)->name, "Second");
    // Reopened on the same row, the sheet starts from the stored name again. Return in the name
    // field saves the trimmed name.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row.center());
    QCoreApplication::processEvents();
    rename = sheet("renameForgeAccountSheet");
    ASSERT_NE(rename, nullptr);
    name = find<QLineEdit>("nameField", rename);
    name->setText("  Renamed ");
    QTest::keyClick(name, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(isOpen(rename));
    const Account renamed = *AccountManager::findAccount(*second.uuid, defaults);
    EXPECT_EQ(renamed.name, "Renamed");
    EXPECT_EQ(renamed.hiddenServers, QList<qint64>{7});
    // Exactly one accountsChanged: the cancelled rename posted nothing.
    EXPECT_EQ(posted, QStringList{"accountsChanged"});

    // Cleared so that the delete's notification is counted on its own.
    posted.clear();
    select(tab, first);
    click(tab, "removeButton");
    ASSERT_EQ(alerts.open().size(), 1);
    const Alert asked = alerts.open().first().alert;
    EXPECT_EQ(asked.informativeText,
              "Are you sure you want to delete the account “First”? Its API key is removed from the keyring.");
    EXPECT_EQ(asked.buttons.value(asked.defaultButton), "Cancel") << "Return keeps the account";
    answer("Cancel");
    EXPECT_EQ(storedNames(), (QStringList{"First", "Renamed"}));
    click(tab, "removeButton");
    answer("Delete");
    EXPECT_EQ(storedNames(), QStringList{"Renamed"});
    // Delete removes First's key, keeps Second's key under the name addAccount gave it, and clears
    // the selection.
    EXPECT_EQ(keys.apiKey(*first.uuid), std::nullopt);
    EXPECT_EQ(keys.apiKey(*second.uuid), "key-Second");
    EXPECT_EQ(tab->selectedAccountUUID(), std::nullopt);
    EXPECT_EQ(posted, QStringList{"accountsChanged"});
}

TEST_F(ForgeAccountsTest, ADragSavesTheOrderAndPostsOnlyAccountsReordered)
{
    addAccount("One");
    addAccount("Two");
    addAccount("Three");
    ForgeTab *tab = openTab();
    PreferencesTableModel &model = find<PreferencesNativeTable>("accountsTable", tab)->tableModel();
    // Moves row 0 to row 3, past the last of three rows, using the model's own mime data as a drag
    // and drop would.
    const std::unique_ptr<QMimeData> first(model.mimeData({model.index(0, 0)}));
    ASSERT_TRUE(model.dropMimeData(first.get(), Qt::MoveAction, 3, 0, {}));

    // Stored order becomes Two, Three, One, the model shows One last, and only accountsReordered
    // is posted.
    EXPECT_EQ(storedNames(), (QStringList{"Two", "Three", "One"}));
    EXPECT_EQ(model.rows().at(2).cells, QStringList{"One"});
    EXPECT_EQ(posted, QStringList{"accountsReordered"});
}

namespace {

// One Add sheet case: label names the test instance, name and key go into the sheet, and
// addEnabled is the state expected for Add.
struct AddInput
{
    const char *label;
    const char *name;
    const char *key;
    bool addEnabled;
};

// Reuses the whole ForgeAccountsTest fixture; each instance reads its AddInput through GetParam.
class AddSheetInputTest : public ForgeAccountsTest, public ::testing::WithParamInterface<AddInput>
{
};

} // namespace

TEST_P(AddSheetInputTest, AddNeedsANameAndAKeyThatAreNotBlank)
{
    ForgeTab *tab = openTab();
    QPointer<QDialog> added = fillAddSheet(tab, GetParam().name, GetParam().key);
    ASSERT_NE(added, nullptr);
    auto *add = find<QAbstractButton>("addButton", added);
    EXPECT_EQ(add->isEnabled(), GetParam().addEnabled);
    // Return in the name field saves only what Add would.
    QTest::keyClick(find<QLineEdit>("accountNameField", added), Qt::Key_Return);
    QCoreApplication::processEvents();
    // When Add is disabled, Return changes nothing: the sheet stays open and no key is stored.
    if (!GetParam().addEnabled) {
        EXPECT_TRUE(isOpen(added));
        EXPECT_TRUE(keys.apiKeys().isEmpty());
        return;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isOpen(added); }, 20'000));
    // The enabled case pads both name and key, and the stored name comes back trimmed to "Work".
    EXPECT_EQ(storedNames(), QStringList{"Work"});
}

// The lambda names each instance by its label, so a result reads as
// Inputs/AddSheetInputTest.AddNeedsANameAndAKeyThatAreNotBlank/blankKey.
INSTANTIATE_TEST_SUITE_P(Inputs,
                         AddSheetInputTest,
                         ::testing::Values(AddInput{"noName", "", "good-key", false},
                                           AddInput{"blankName", "   ", "good-key", false},
                                           AddInput{"noKey", "Work", "", false},
                                           AddInput{"blankKey", "Work", " \n\t", false},
                                           AddInput{"both", " Work", "good-key ", true}),
                         [](const auto &info) { return std::string(info.param.label); });
