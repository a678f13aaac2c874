// Running out of memory anywhere in a run: every allocation of a whole
// conversion is made to fail in turn, and each run ends with status 1 and
// "out of memory", or, where the program can do without, converts as usual.
// The program's own allocations go through operator new, which this test
// program replaces; libpng and zlib use malloc, which it leaves alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/in_process.h"

namespace {

// How many more allocations succeed; negative for all of them. Plain
// globals: operator new has nothing else to read.
long allocations_left = -1;
long allocations_made = 0;

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations_made;
  if (allocations_left == 0) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Not inlined, so that the compiler does not take a block from this
// operator new, freed here, for one from the standard one.
[[gnu::noinline]] void operator delete(void* block) noexcept {
  std::free(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

// The library asks without exceptions, and for arrays; those fail in turn too.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

[[gnu::noinline]] void* operator new[](std::size_t size) {
  return operator new(size);
}

[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

[[gnu::noinline]] void operator delete[](void* block) noexcept {
  std::free(block);
}

[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

TEST(OutOfMemory, EveryFailedAllocationIsReported) {
  const std::string picture = fixtures::as_string(spc_writer::write(fixtures::random_picture(41)));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--png"}, {"--png", "-s", "100"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const in_process::run_result whole = in_process::run(picture, args);
    ASSERT_EQ(whole.status, 0);
    // Counted over a run that fails nowhere.
    long made = 0;
    in_process::run_hooks counting{[&] { allocations_made = 0; }, [&] { made = allocations_made; },
                                   2 * whole.out.size()};
    ASSERT_EQ(in_process::run(picture, args, counting).status, 0);
    ASSERT_GT(made, 0);
    int reported = 0;
    for (long fail_at = 0; fail_at < made; ++fail_at) {
      in_process::run_hooks failing{[&] { allocations_left = fail_at; },
                                    [&] { allocations_left = -1; }, 2 * whole.out.size()};
      const in_process::run_result result = in_process::run(picture, args, failing);
      if (result.status == 0) {
        ASSERT_EQ(result.out, whole.out) << "allocation " << fail_at;
        continue;
      }
      ++reported;
      ASSERT_EQ(result.status, 1) << "allocation " << fail_at;
      ASSERT_EQ(result.err, "spcconv: out of memory\n") << "allocation " << fail_at;
    }
    EXPECT_GT(reported, 0);
  }
}

}  // namespace
