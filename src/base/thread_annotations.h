// Lock annotations that clang's -Wthread-safety checks: which lock guards which data, and which
// functions take, release, need or must not hold a lock. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks: class CAPABILITY("mutex") Mutex { ... };
#define CAPABILITY(name) QV_THREAD_ANNOTATION(capability(name))
// A class that holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)

// Data that is read or written only while `lock` is held: int m_count GUARDED_BY(m_mutex);
#define GUARDED_BY(lock) QV_THREAD_ANNOTATION(guarded_by(lock))

// A function that returns holding the locks named (or, on a lock's own method, the lock itself).
#define ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that releases the locks named (or the lock itself), which the caller held.
#define RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that its caller must call holding the locks named.
#define REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the locks named itself, so its caller must not hold them.
#define EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns `lock` (a reference or pointer to it), so that locking its result
// counts as locking `lock`.
#define LOCK_RETURNED(lock) QV_THREAD_ANNOTATION(lock_returned(lock))
// A function the analysis does not check, for code that touches guarded data where no other
// thread can run, such as a single-threaded test resetting a module's state.
#define NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ANNOTATION(no_thread_safety_analysis)
