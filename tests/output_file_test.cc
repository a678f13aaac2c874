// The output file that appears only when complete, on a real directory with
// its writes and close going through stand-ins: whatever fails up to and
// including the last write and the close, nothing takes the final name, and a
// file already there keeps its bytes.
#include "portable_map/output_file.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "portable_map/reports.h"
#include "tests/support/process.h"

namespace {

// Bigger than the stream's buffer, so that the image goes out in several
// writes and the failing one comes after others have succeeded.
const std::string kImage = [] {
  std::string bytes;
  for (std::size_t i = 0; i < 3 * pm_output::kBufferBytes + 1234; ++i) {
    bytes.push_back(static_cast<char>(i * 7 % 251));
  }
  return bytes;
}();

// Real writes and close, except that the write which would complete the
// image, or the close, fails as asked.
struct failing_file {
  int last_write_error = 0;
  int close_error = 0;
  int sync_error = 0;
  std::size_t written = 0;
  // Another process's file that appears under the final name during the
  // first write; null for none.
  const char* appears_at = nullptr;
  // What the stand-ins saw.
  int syncs = 0;
  int names_taken = 0;
  int names_taken_with_signals_held = 0;

  pm_system_calls calls() {
    pm_system_calls calls = pm_real_system_calls();
    calls.write = [this](int fd, const void* bytes, std::size_t count) -> ssize_t {
      if (appears_at != nullptr && written == 0) {
        test_process::write_file(appears_at, "another process's file");
      }
      if (last_write_error != 0 && written + count == kImage.size()) {
        errno = last_write_error;
        return -1;
      }
      const ssize_t put = ::write(fd, bytes, count);
      if (put > 0) written += static_cast<std::size_t>(put);
      return put;
    };
    calls.close = [this](int fd) {
      const int closed = ::close(fd);
      if (close_error == 0) return closed;
      errno = close_error;
      return -1;
    };
    calls.sync = [this](int fd) {
      ++syncs;
      if (sync_error == 0) return ::fsync(fd);
      errno = sync_error;
      return -1;
    };
    // Whether a signal could come while the file takes its name.
    const auto held = [this] {
      ++names_taken;
      sigset_t now;
      pthread_sigmask(SIG_BLOCK, nullptr, &now);
      if (sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1 &&
          sigismember(&now, SIGUSR1) == 1 && sigismember(&now, SIGALRM) == 1) {
        ++names_taken_with_signals_held;
      }
    };
    calls.rename = [held](const char* from, const char* to) {
      held();
      return ::rename(from, to);
    };
    calls.link = [held](const char* from, const char* to) {
      held();
      return ::link(from, to);
    };
    return calls;
  }
};

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_process::make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes kImage to `name` in the directory through `fake`; returns the
  // report that ended the writing, or "" when the file was closed.
  std::string write_image(const std::string& name, failing_file& fake, bool no_clobber = false,
                          bool sync = false) {
    const std::string path = name.starts_with('/') ? name : dir_ + "/" + name;
    try {
      const auto file =
          pm_openw_whole({path.c_str(), no_clobber, sync, {}, false, {}}, fake.calls());
      // In pieces, as the image's rows come, so that the last write is the
      // one at the close.
      constexpr std::size_t kPiece = 960;
      for (std::size_t at = 0; at < kImage.size(); at += kPiece) {
        file->write(std::string_view(kImage).substr(at, kPiece));
      }
      pm_close(*file);
    } catch (const pm_exit& end) {
      EXPECT_EQ(end.status, 1);
      return end.message;
    }
    return "";
  }

  std::string dir_;
};

TEST_F(OutputFile, AFailedLastWriteOrCloseLeavesNothingUnderTheFinalName) {
  struct Case {
    const char* name;
    failing_file fake;
    std::string report;
  };
  const Case cases[] = {
      {"the last write",
       {.last_write_error = ENOSPC},
       "error writing output: No space left on device"},
      {"the close", {.close_error = EIO}, "error writing output: Input/output error"},
  };
  for (const bool replacing : {false, true}) {
    for (Case c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (replacing ? ", replacing a file" : ""));
      if (replacing) test_process::write_file(dir_ + "/image.ppm", "the old image");
      EXPECT_EQ(write_image("image.ppm", c.fake), c.report);
      EXPECT_GT(c.fake.written, 2 * pm_output::kBufferBytes) << "earlier writes went through";
      if (replacing) {
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"image.ppm"});
        EXPECT_EQ(test_process::read_file(dir_ + "/image.ppm"), "the old image");
      } else {
        EXPECT_EQ(names_in(dir_), std::set<std::string>{}) << "neither the file nor its temporary";
      }
      std::filesystem::remove(dir_ + "/image.ppm");
    }
  }
}

TEST_F(OutputFile, TakesItsNameWhenEveryWriteAndTheCloseSucceed) {
  // After EINTR the descriptor is closed and nothing says that a write failed.
  for (const int close_error : {0, EINTR}) {
    SCOPED_TRACE(close_error);
    failing_file fake{.close_error = close_error};
    test_process::write_file(dir_ + "/image.ppm", "the old image");
    EXPECT_EQ(write_image("image.ppm", fake), "");
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"image.ppm"});
    EXPECT_TRUE(test_process::read_file(dir_ + "/image.ppm") == kImage);
  }
}

// With no_clobber, the name is taken in one step only if nothing has it: a
// file that another process made meanwhile is neither replaced nor lost.
TEST_F(OutputFile, WithoutClobberingAFileThatAppearsMeanwhileIsKept) {
  const std::string image = dir_ + "/image.ppm";
  failing_file fake{.appears_at = image.c_str()};
  EXPECT_EQ(write_image("image.ppm", fake, true),
            "cannot write '" + dir_ + "/image.ppm': File exists");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"image.ppm"}) << "no temporary file is left";
  EXPECT_EQ(test_process::read_file(dir_ + "/image.ppm"), "another process's file");

  failing_file quiet;
  std::filesystem::remove(dir_ + "/image.ppm");
  EXPECT_EQ(write_image("image.ppm", quiet, true), "");
  EXPECT_TRUE(test_process::read_file(dir_ + "/image.ppm") == kImage);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"image.ppm"});
}

TEST_F(OutputFile, TakesItsNameWhileEverySignalIsHeldBack) {
  for (const bool no_clobber : {false, true}) {
    SCOPED_TRACE(no_clobber);
    failing_file fake;
    EXPECT_EQ(write_image("image.ppm", fake, no_clobber), "");
    EXPECT_EQ(fake.names_taken, 1);
    EXPECT_EQ(fake.names_taken_with_signals_held, 1);
    std::filesystem::remove(dir_ + "/image.ppm");
  }
  // And gives them back after.
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  EXPECT_EQ(sigismember(&now, SIGINT), 0);
}

// Beside the file, not in the working folder: a rename cannot cross from
// one file system to another, and a temporary file elsewhere would be left
// where nobody looks for it.
TEST_F(OutputFile, TheTemporaryFileIsMadeBesideTheFile) {
  const std::string elsewhere = test_process::make_temp_dir();
  const std::string target_dir = dir_ + "/pictures";
  std::filesystem::create_directory(target_dir);
  const auto working = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere);
  const std::string relative = std::filesystem::relative(target_dir, elsewhere).string();
  for (const std::string& target : {target_dir + "/out.ppm", relative + "/out.ppm"}) {
    SCOPED_TRACE(target);
    {
      const auto file = pm_openw_whole({target.c_str(), false, false, {}, false, {}});
      const std::set<std::string> during = names_in(target_dir);
      ASSERT_EQ(during.size(), 1U);
      EXPECT_TRUE(during.begin()->starts_with(".out.ppm.")) << *during.begin();
      EXPECT_EQ(names_in(elsewhere), std::set<std::string>{});
      file->write("an image");
      pm_close(*file);
    }
    EXPECT_EQ(names_in(target_dir), std::set<std::string>{"out.ppm"});
    std::filesystem::remove(target_dir + "/out.ppm");
  }
  std::filesystem::current_path(working);
  std::filesystem::remove_all(elsewhere);
}

TEST_F(OutputFile, SyncFlushesTheFileAndItsFolderAndAFailedFlushIsAFailedWrite) {
  failing_file synced;
  EXPECT_EQ(write_image("image.ppm", synced, false, true), "");
  EXPECT_EQ(synced.syncs, 2) << "the file, then its folder";
  EXPECT_TRUE(test_process::read_file(dir_ + "/image.ppm") == kImage);

  failing_file unsynced;
  EXPECT_EQ(write_image("other.ppm", unsynced), "");
  EXPECT_EQ(unsynced.syncs, 0);

  failing_file failing{.sync_error = EIO};
  test_process::write_file(dir_ + "/image.ppm", "the old image");
  EXPECT_EQ(write_image("image.ppm", failing, false, true),
            "error writing output: Input/output error");
  EXPECT_EQ(test_process::read_file(dir_ + "/image.ppm"), "the old image");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"image.ppm", "other.ppm"}));
}

// An empty file is written where it is, keeping its inode; a failure leaves
// it empty again, and no other file appears.
TEST_F(OutputFile, AnEmptyFileIsWrittenInPlaceAndEmptiedAgainOnFailure) {
  const std::string path = dir_ + "/thumbnail.png";
  test_process::write_file(path, "");
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  failing_file fine;
  EXPECT_EQ(write_image("thumbnail.png", fine), "");
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(test_process::read_file(path) == kImage);
  EXPECT_EQ(fine.names_taken, 0) << "nothing is renamed";

  for (failing_file fake :
       {failing_file{.last_write_error = ENOSPC}, failing_file{.close_error = EIO}}) {
    test_process::write_file(path, "");
    EXPECT_NE(write_image("thumbnail.png", fake), "");
    EXPECT_EQ(test_process::read_file(path), "");
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"thumbnail.png"});
  }
}

}  // namespace
