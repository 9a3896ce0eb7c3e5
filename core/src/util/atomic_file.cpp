#include "util/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

namespace vantorel {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// Owns a file descriptor; closes it on scope exit.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result: close can be where a delayed write error shows up.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A link is replaced through its target; a dangling link names the file to create, as a plain
// write through the link would. Followed link by link (canonical forms stop at a missing target
// and would have the link itself replaced); a cycle fails the way open() does.
tl::expected<std::filesystem::path, int> resolve_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(current, ec)) return current;
    const std::filesystem::path link = std::filesystem::read_symlink(current, ec);
    if (ec) return tl::unexpected(ec.value());
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return tl::unexpected(ELOOP);
}

}  // namespace

tl::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                             std::string_view content,
                                             const std::function<void()>& before_rename) {
  const auto resolved = resolve_target(path);
  if (!resolved) return tl::unexpected(system_text(resolved.error()));
  const std::filesystem::path& target = *resolved;
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";

  struct stat old_file {};
  const bool had_file = ::stat(target.c_str(), &old_file) == 0;
  if (had_file && S_ISDIR(old_file.st_mode)) return tl::unexpected(system_text(EISDIR));

  // Unique per process and call, so concurrent saves never share a temporary file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = directory / fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(),
                                        counter.fetch_add(1));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return tl::unexpected(system_text(errno));
  }
  if (fd < 0) return tl::unexpected(system_text(EEXIST));
  Descriptor file(fd);

  auto fail = [&](int error) -> tl::expected<void, std::string> {
    ::unlink(temporary.c_str());
    return tl::unexpected(system_text(error));
  };
  // Before any content goes in, so a private file is never readable by others, even briefly.
  if (had_file && ::fchmod(file.get(), old_file.st_mode & 07777) != 0) return fail(errno);
  if (!write_all(file.get(), content)) return fail(errno);
  if (::fsync(file.get()) != 0) return fail(errno);
  if (file.close() != 0) return fail(errno);

  if (before_rename) before_rename();

  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);

  // Makes the rename itself durable; the content is already safe, so a failure here is not one.
  const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd >= 0) {
    ::fsync(directory_fd);
    ::close(directory_fd);
  }
  return {};
}

}  // namespace vantorel
