// Lock annotations that clang's -Wthread-safety checks: which lock guards which data, and which
// functions take, release, need or must not hold a lock. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QUORVALIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORVALIN_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks: class QUORVALIN_CAPABILITY("mutex") Mutex { ... };
#define QUORVALIN_CAPABILITY(name) QUORVALIN_THREAD_ANNOTATION(capability(name))
// A class that holds a lock from its construction to its destruction.
#define QUORVALIN_SCOPED_CAPABILITY QUORVALIN_THREAD_ANNOTATION(scoped_lockable)

// Data that is read or written only while `lock` is held: int m_count
// QUORVALIN_GUARDED_BY(m_mutex);
#define QUORVALIN_GUARDED_BY(lock) QUORVALIN_THREAD_ANNOTATION(guarded_by(lock))

// A function that returns holding the locks named (or, on a lock's own method, the lock itself).
#define QUORVALIN_ACQUIRE(...) QUORVALIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that releases the locks named (or the lock itself), which the caller held.
#define QUORVALIN_RELEASE(...) QUORVALIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that its caller must call holding the locks named.
#define QUORVALIN_REQUIRES(...) QUORVALIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the locks named itself, so its caller must not hold them.
#define QUORVALIN_EXCLUDES(...) QUORVALIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns `lock` (a reference or pointer to it), so that locking its result
// counts as locking `lock`.
#define QUORVALIN_LOCK_RETURNED(lock) QUORVALIN_THREAD_ANNOTATION(lock_returned(lock))
// A function the analysis does not check, for code that touches guarded data where no other
// thread can run, such as a single-threaded test resetting a module's state.
#define QUORVALIN_NO_THREAD_SAFETY_ANALYSIS QUORVALIN_THREAD_ANNOTATION(no_thread_safety_analysis)
