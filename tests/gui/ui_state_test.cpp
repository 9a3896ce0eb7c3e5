// The remembered layout: saves merge by top-level key and survive a restart; what cannot be
// stored is refused and changes nothing; a damaged file is set aside, not lost.
#include "ui/ui_state.h"
#include "ui/geometry_saver.h"

#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vantorel::gui::test {
namespace {

using vantorel::test::TempDir;

Json object(const char* text) { return Json::parse(text); }

TEST(UiStateStoreTest, SavesMergeByTopLevelKeyAndAreReadBackByTheNextStart) {
  TempDir dir;
  const auto file = dir / "ui_state.json";
  {
    UiStateStore store(file);
    EXPECT_EQ(store.get(), Json::object());
    ASSERT_TRUE(store.save(object(R"({"window": {"width": 1200, "height": 700}, "panels": {"positions": 0.4}})")));
    // Another owner's key: the window stays, the panels are replaced whole, null removes.
    ASSERT_TRUE(store.save(object(R"({"panels": {"orders": 0.7}, "market": [1, 2]})")));
    ASSERT_TRUE(store.save(object(R"({"market": null})")));
  }
  UiStateStore next(file);
  EXPECT_EQ(next.get(), object(R"({"window": {"width": 1200, "height": 700}, "panels": {"orders": 0.7}})"));
}

// The window's geometry goes to the file off the caller's thread; of a burst of moves the last one
// is what the next start reads, and finish() writes it before it returns. Other keys stay.
TEST(GeometrySaverTest, TheLatestGeometryIsOnDiskOnceFinished) {
  TempDir dir;
  const auto file = dir / "ui_state.json";
  auto store = std::make_shared<UiStateStore>(file);
  ASSERT_TRUE(store->save(object(R"({"panels": {"orders": 0.7}})")));
  GeometrySaver saver(store);
  for (int width = 1000; width <= 1200; width += 10) saver.save(Json{{"width", width}});
  saver.finish(std::chrono::seconds(10));
  EXPECT_EQ(UiStateStore(file).get(), object(R"({"panels": {"orders": 0.7}, "window": {"width": 1200}})"));
}

TEST(UiStateStoreTest, RefusedSavesChangeNothing) {
  TempDir dir;
  UiStateStore store(dir / "ui_state.json");
  ASSERT_TRUE(store.save(object(R"({"window": {"width": 1}})")));
  const std::vector<Json> refused = {Json::array(), Json("text"),
                                     Json{{"huge", std::string(UiStateStore::kMaxBytes, 'x')}}};
  for (const auto& update : refused) {
    auto saved = store.save(update);
    ASSERT_FALSE(saved) << update.dump().substr(0, 40);
    EXPECT_FALSE(saved.error().empty());
  }
  EXPECT_EQ(store.get(), object(R"({"window": {"width": 1}})"));
  EXPECT_EQ(UiStateStore(dir / "ui_state.json").get(), object(R"({"window": {"width": 1}})"));
}

TEST(UiStateStoreTest, ADamagedFileIsSetAsideAndTheStateStartsEmpty) {
  TempDir dir;
  const auto file = dir / "ui_state.json";
  for (const char* content : {"{\"window\": {\"wid", "[1, 2]"}) {
    std::ofstream(file) << content;
    UiStateStore store(file);
    EXPECT_EQ(store.get(), Json::object()) << content;
    EXPECT_EQ(vantorel::test::read_file(dir / "ui_state.json.bad"), content);
    ASSERT_TRUE(store.save(object(R"({"panels": {}})")));
    EXPECT_EQ(UiStateStore(file).get(), object(R"({"panels": {}})"));
  }
}

TEST(UiStateStoreTest, WithoutTheConfigurationFolderTheStateStaysInMemory) {
  TempDir dir;
  const auto file = dir / "vantorel" / "ui_state.json";
  UiStateStore store(file);
  ASSERT_TRUE(store.save(object(R"({"window": {"width": 2}})")));
  EXPECT_EQ(store.get(), object(R"({"window": {"width": 2}})"));
  EXPECT_FALSE(std::filesystem::exists(dir / "vantorel"));
}

TEST(UiStateStoreTest, ConcurrentSavesOfDifferentKeysAllLand) {
  TempDir dir;
  const auto file = dir / "ui_state.json";
  UiStateStore store(file);
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&store, i] {
      Json update = Json::object();
      update["k" + std::to_string(i)] = i;
      ASSERT_TRUE(store.save(update));
    });
  }
  for (auto& writer : writers) writer.join();
  const Json read = UiStateStore(file).get();
  EXPECT_EQ(read.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(read.value("k" + std::to_string(i), -1), i);
}

}  // namespace
}  // namespace vantorel::gui::test
