// Thread-safety annotations: they state which mutex guards a field and which
// locks a function needs, so that a clang build with -Wthread-safety checks
// every access. They cost nothing under g++ (the macros expand to nothing).
//
// Use them on brm::Mutex and brm::SharedMutex (base/mutex.h): the standard
// library's mutexes carry no capability attribute, so clang cannot check
// code that locks them.
//
//   Mutex mu_;
//   int count_ GUARDED_BY(mu_);
//   void Bump() REQUIRES(mu_);
//   void Reset() EXCLUDES(mu_);
#ifndef BRM_BASE_THREAD_ANNOTATIONS_H_
#define BRM_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define BRM_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define BRM_THREAD_ANNOTATION_(x)
#endif

#define CAPABILITY(x) BRM_THREAD_ANNOTATION_(capability(x))
#define SCOPED_CAPABILITY BRM_THREAD_ANNOTATION_(scoped_lockable)
#define GUARDED_BY(x) BRM_THREAD_ANNOTATION_(guarded_by(x))
#define PT_GUARDED_BY(x) BRM_THREAD_ANNOTATION_(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) \
  BRM_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) BRM_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#define REQUIRES(...) BRM_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) \
  BRM_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) BRM_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) \
  BRM_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) BRM_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) \
  BRM_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) \
  BRM_THREAD_ANNOTATION_(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) \
  BRM_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) \
  BRM_THREAD_ANNOTATION_(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) BRM_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) BRM_THREAD_ANNOTATION_(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) \
  BRM_THREAD_ANNOTATION_(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) BRM_THREAD_ANNOTATION_(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS \
  BRM_THREAD_ANNOTATION_(no_thread_safety_analysis)

#endif  // BRM_BASE_THREAD_ANNOTATIONS_H_
