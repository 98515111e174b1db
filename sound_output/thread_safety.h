// Locks the compiler checks: Clang's thread-safety attributes (-Wthread-safety) on the library's
// mutexes, so that touching a guarded field or calling a function without the lock it needs is
// a compile error in a Clang build. Other compilers see plain mutexes. Internal to libbass.so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KOVELINE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KOVELINE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(name) KOVELINE_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY KOVELINE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(lock) KOVELINE_THREAD_ATTRIBUTE(guarded_by(lock))
#define PT_GUARDED_BY(lock) KOVELINE_THREAD_ATTRIBUTE(pt_guarded_by(lock))
#define REQUIRES(...) KOVELINE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KOVELINE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KOVELINE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KOVELINE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(lock) KOVELINE_THREAD_ATTRIBUTE(assert_capability(lock))
#define NO_THREAD_SAFETY_ANALYSIS KOVELINE_THREAD_ATTRIBUTE(no_thread_safety_analysis)

// std::mutex with its locking visible to the analysis (libstdc++'s is not annotated).
struct CAPABILITY("mutex") Mutex {
    std::mutex native;
    void lock() ACQUIRE() { native.lock(); }
    void unlock() RELEASE() { native.unlock(); }
};

// Holds a Mutex for the rest of the scope.
struct SCOPED_CAPABILITY MutexLock {
    Mutex &mutex;
    explicit MutexLock(Mutex &m) ACQUIRE(m) : mutex(m) { m.lock(); }
    ~MutexLock() RELEASE() { mutex.unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;
};

// Waits on cv, with mutex held on entry and on return, until notified or deadline passes.
// Returns false on timeout. The caller loops over its own condition, which the analysis sees
// read under the lock (a predicate lambda would be checked as if it held nothing).
template <typename Clock, typename Duration>
bool waitUntil(std::condition_variable &cv, Mutex &mutex,
               std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.native, std::adopt_lock);
    bool notified = cv.wait_until(held, deadline) == std::cv_status::no_timeout;
    held.release(); // still locked: the caller's scope lets it go
    return notified;
}
