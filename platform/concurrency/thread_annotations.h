// Lock annotations the compiler checks. Under clang they expand to its thread-safety attributes,
// which `make lint` builds with -Wthread-safety -Werror; under other compilers they expand to
// nothing. Use them on every mutex-guarded member and on every function that needs a lock held
// (REQUIRES) or not held (EXCLUDES) by its caller:
//
//   Mutex mu_;
//   int count_ GUARDED_BY(mu_) = 0;
//   void BumpLocked() REQUIRES(mu_);
//   void Bump() EXCLUDES(mu_);
#pragma once

#if defined(__clang__)
#define ZB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZB_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZB_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZB_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZB_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZB_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZB_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZB_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZB_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZB_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZB_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZB_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZB_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) ZB_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ZB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZB_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) ZB_THREAD_ANNOTATION(lock_returned(x))
// Only where the analysis cannot follow a correct pattern; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS ZB_THREAD_ANNOTATION(no_thread_safety_analysis)
