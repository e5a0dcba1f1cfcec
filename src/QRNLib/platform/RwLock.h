/*
 * Wraps one native reader/writer lock so standard lock guards can hold it shared or exclusive:
 * lock and unlock take it for writing, the _shared forms take it for reading, and the try_ forms
 * return at once, with true only when the lock was taken. Each unlock must match the kind of lock
 * taken, and since the object is the lock itself, it can be neither copied nor moved.
 */
#pragma once
// A slim reader/writer lock: SRWLOCK on Windows, pthread_rwlock_t elsewhere.
// Meets the standard SharedMutex requirements, so std::shared_lock and
// std::unique_lock work with it.
#if defined(_WIN32)
#  include "platform/WindowsApi.h"
#else
#  include <pthread.h>
#endif

namespace tarnix::platform {

class RwLock {
public:
    RwLock() noexcept {
#if defined(_WIN32)
        InitializeSRWLock(&lock_);
#else
        pthread_rwlock_init(&lock_, nullptr);
#endif
    }
    ~RwLock() {
#if !defined(_WIN32)
        // A slim lock holds no resources, so only the POSIX lock is destroyed.
        pthread_rwlock_destroy(&lock_);
#endif
    }
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

#if defined(_WIN32)
    void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
    void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }
    bool try_lock() noexcept { return TryAcquireSRWLockExclusive(&lock_) != 0; }
    void lock_shared() noexcept { AcquireSRWLockShared(&lock_); }
    void unlock_shared() noexcept { ReleaseSRWLockShared(&lock_); }
    bool try_lock_shared() noexcept { return TryAcquireSRWLockShared(&lock_) != 0; }
#else
    void lock() noexcept { pthread_rwlock_wrlock(&lock_); }
    void unlock() noexcept { pthread_rwlock_unlock(&lock_); }
    bool try_lock() noexcept { return pthread_rwlock_trywrlock(&lock_) == 0; }
    void lock_shared() noexcept { pthread_rwlock_rdlock(&lock_); }
    void unlock_shared() noexcept { pthread_rwlock_unlock(&lock_); }
    bool try_lock_shared() noexcept { return pthread_rwlock_tryrdlock(&lock_) == 0; }
#endif

private:
#if defined(_WIN32)
    SRWLOCK lock_;
#else
    pthread_rwlock_t lock_;
#endif
};

} // namespace tarnix::platform
