// Mutex, the base library's one lock class, and MutexLock, its scoped holder.
#pragma once

#include <pthread.h>

// A plain non-recursive lock: a thread never locks a Mutex it already holds,
// and only the holder unlocks it. Results of the POSIX calls are not checked.
class Mutex {
 public:
  Mutex();
  virtual ~Mutex();

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  pthread_mutex_t m_mutex;
};

// Holds `mutex` from construction to the end of the scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() { m_mutex.unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};
