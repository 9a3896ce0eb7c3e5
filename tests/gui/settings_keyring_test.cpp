// The settings commands against the real secret store (a private gnome-keyring, see
// tests/support/with-keyring): the page never receives the stored password, and an empty password
// field keeps it.
#include <gtest/gtest.h>

#include "credentials.h"
#include "gui_fixture.h"
#include "session/commands.h"
#include "settings/settings_commands.h"

namespace vantorel::gui::test {
namespace {

ConfigPayload dialog(std::string username, std::string password) {
  ConfigPayload out;
  out.base_url = "https://broker.example";
  out.username = std::move(username);
  out.password = std::move(password);
  return out;
}

TEST(SettingsKeyringTest, ThePasswordStaysInTheStore) {
  TemporaryHome home;
  auto gui = GuiState::create(std::nullopt);  // the production credential store
  RecordingSink sink;

  auto empty = get_config(*gui);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["username"], "");
  EXPECT_EQ((*empty)["password_saved"], false);

  ASSERT_TRUE(save_config(*gui, sink, dialog("trader", "first-secret")));
  EXPECT_EQ(*load_credentials(), (Credentials{"trader", "first-secret"}));
  auto shown = *get_config(*gui);
  EXPECT_EQ(shown["username"], "trader");
  EXPECT_EQ(shown["password"], "");
  EXPECT_EQ(shown["password_saved"], true);
  EXPECT_EQ(to_json_text(shown).find("first-secret"), std::string::npos);

  // The dialog sends back the empty field it was given: the stored password stays.
  ASSERT_TRUE(save_config(*gui, sink, dialog("renamed", "")));
  EXPECT_EQ(*load_credentials(), (Credentials{"renamed", "first-secret"}));

  ASSERT_TRUE(save_config(*gui, sink, dialog("renamed", "second-secret")));
  EXPECT_EQ(*load_credentials(), (Credentials{"renamed", "second-secret"}));
}

// The built-in DXtrade connector reads the stored credentials and goes to the configured platform.
TEST(SettingsKeyringTest, ConnectLogsInWithTheStoredCredentials) {
  TemporaryHome home;
  auto gui = GuiState::create(std::nullopt);
  RecordingSink sink;
  ConfigPayload settings = dialog("trader", "stored-secret");
  settings.base_url = "http://127.0.0.1:1";  // loopback, where nothing listens
  ASSERT_TRUE(save_config(*gui, sink, settings));
  const auto failed = connect(gui, std::make_shared<RecordingSink>());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Connection failed: HTTP error: Failed to connect to 127.0.0.1 port 1", 0), 0u)
      << failed.error();
  EXPECT_EQ(failed.error().find("stored-secret"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::gui::test
