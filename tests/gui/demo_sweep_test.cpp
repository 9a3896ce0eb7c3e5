// Folders left behind by killed demos are swept at the next demo start; nothing else is touched.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "demo/demo.h"

namespace vantorel::gui {
namespace {

namespace fs = std::filesystem;

// A pid that belonged to a process that has ended and been reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(DemoSweep, RemovesOnlyOurFoldersWhoseOwnerIsGone) {
  char pattern[] = "/tmp/vantorel-sweep-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path base = pattern;
  const auto dead = std::to_string(dead_pid());
  const auto outside = base / "outside";
  fs::create_directory(outside);
  write(outside / "keep.txt", "x");

  auto folder = [&](const std::string& name, std::optional<std::string> owner) {
    fs::create_directory(base / name);
    if (owner) write(base / name / "owner.pid", *owner + "\n");
    return base / name;
  };
  // Gone: removed, without following the links inside it.
  const auto stale = folder("vantorel-demo-aaaaaa", dead);
  fs::create_symlink(outside, stale / "link-to-outside");
  write(stale / "orders.db", "journal");
  // Kept: a live owner, no owner file, an unreadable owner, another prefix.
  const auto live = folder("vantorel-demo-bbbbbb", std::to_string(::getppid()));
  const auto unowned = folder("vantorel-demo-cccccc", std::nullopt);
  const auto garbage = folder("vantorel-demo-dddddd", "12ab");
  const auto other = folder("other-demo-eeeeee", dead);
  // Kept: a link named like ours to a folder with a dead owner, and an owner file that is a link.
  const auto target = folder("target", dead);
  fs::create_symlink(target, base / "vantorel-demo-ffffff");
  const auto linked_owner = folder("vantorel-demo-gggggg", std::nullopt);
  fs::create_symlink(target / "owner.pid", linked_owner / "owner.pid");

  EXPECT_EQ(sweep_stale_demo_folders(base), 1u);
  EXPECT_FALSE(fs::exists(stale));
  for (const auto& kept : {live, unowned, garbage, other, target, linked_owner}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(base / "vantorel-demo-ffffff"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_EQ(sweep_stale_demo_folders(base / "missing"), 0u);  // no such base: nothing, no throw

  std::error_code ignored;
  fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace vantorel::gui
