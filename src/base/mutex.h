// Mutex, the base library's one lock class, and MutexLock, its scoped holder.
#pragma once

#include <pthread.h>

#include "base/thread_annotations.h"

// A plain non-recursive lock: a thread never locks a Mutex it already holds,
// and only the holder unlocks it. Results of the POSIX calls are not checked.
// Data it guards is marked QUORVALIN_GUARDED_BY, so that clang's -Wthread-safety checks every
// access.
class QUORVALIN_CAPABILITY("mutex") Mutex {
 public:
  Mutex();
  virtual ~Mutex();

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() QUORVALIN_ACQUIRE();
  void unlock() QUORVALIN_RELEASE();

 private:
  pthread_mutex_t m_mutex;
};

// Holds `mutex` from construction to the end of the scope.
class QUORVALIN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QUORVALIN_ACQUIRE(mutex) : m_mutex(mutex) { mutex.lock(); }
  ~MutexLock() QUORVALIN_RELEASE() { m_mutex.unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};
