// Clang's thread-safety annotations: which mutex guards a member, which a function needs held or
// takes. The clang build checks them (-Wthread-safety); under other compilers they expand to
// nothing. The annotated mutex types are in mutex.h.
#pragma once

#if defined(__clang__)
#define VSCM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VSCM_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are mutexes the analysis tracks.
#define VSCM_CAPABILITY(name) VSCM_THREAD_ANNOTATION(capability(name))
// On a class: an RAII holder that takes a mutex when made and lets go of it when destroyed.
#define VSCM_SCOPED_CAPABILITY VSCM_THREAD_ANNOTATION(scoped_lockable)

// On a member: read and written only with `x` held.
#define VSCM_GUARDED_BY(x) VSCM_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points to is read and written only with `x` held.
#define VSCM_PT_GUARDED_BY(x) VSCM_THREAD_ANNOTATION(pt_guarded_by(x))

// On a function: the caller holds these mutexes.
#define VSCM_REQUIRES(...) VSCM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VSCM_REQUIRES_SHARED(...) VSCM_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: the caller does not hold these mutexes (the function takes them).
#define VSCM_EXCLUDES(...) VSCM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes, or lets go of, these mutexes (none named: the object itself).
#define VSCM_ACQUIRE(...) VSCM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VSCM_ACQUIRE_SHARED(...) VSCM_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VSCM_RELEASE(...) VSCM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VSCM_RELEASE_SHARED(...) VSCM_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// On a function: it takes the mutexes when it returns `result`.
#define VSCM_TRY_ACQUIRE(...) VSCM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VSCM_TRY_ACQUIRE_SHARED(...) \
  VSCM_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// On a function: it returns a reference to the mutex `x`.
#define VSCM_RETURN_CAPABILITY(x) VSCM_THREAD_ANNOTATION(lock_returned(x))

// On a function: the analysis skips its body. Only for what it cannot follow, with a comment on
// why the access is safe.
#define VSCM_NO_THREAD_SAFETY_ANALYSIS VSCM_THREAD_ANNOTATION(no_thread_safety_analysis)
