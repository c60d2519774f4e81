// Tests that Mutex, held through MutexLock, excludes other threads.
#include "base/mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Four threads add 1 to a plain counter 20000 times each under MutexLock, so the total must be
// 80000.
TEST(MutexTest, MutexLockSerialisesReadModifyWrite) {
  Mutex mutex;
  long counter = 0;
  const int kThreads = 4;
  const int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        MutexLock hold(mutex);
        const long seen = counter;
        // Yielding between read and write invites other threads in; without the lock their
        // additions would be overwritten.
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(static_cast<long>(kThreads) * kRounds, counter);
}

}  // namespace
